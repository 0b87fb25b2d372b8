# Debian packages: `cpack -G DEB` in a build directory makes
#   velanti-sdk       libVelanti_Open and the core RTC library it loads, the public header, the
#                     CMake package (find_package(Velanti)) and the pkg-config file velanti_open
#   velanti-platform  the signalling platform, its systemd unit, /etc/default/velanti-platform,
#                     its own system user (made by postinst) and the cluster notes
#   velanti-device    the headless device program and the stream library it uses
#   velanti-p2p       the desktop program and the media libraries it uses (with Qt 6 only)
# Install rules name their component (sdk, platform, device, app); everything else is left out.
# Libraries go to the multiarch directory (lib/x86_64-linux-gnu): GNUInstallDirs chooses it for
# the prefix /usr, which the presets configure. Every package has its manual pages gzipped, a
# machine-readable copyright file and a changelog; scripts/check-packages builds the packages
# and runs lintian on them.
set(CPACK_PACKAGE_NAME velanti)
set(CPACK_PACKAGE_VENDOR "Velanti")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: the DEB generator would put it in front of every
# package's description, so each package's first line (its synopsis) comes from its
# component's description below instead.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL sdk platform device)
if(TARGET Velanti-P2P)
    list(APPEND CPACK_COMPONENTS_ALL app)
endif()
if(NOT CMAKE_INSTALL_LIBDIR MATCHES "^lib/${CMAKE_LIBRARY_ARCHITECTURE}$")
    message(STATUS "Packages: libraries go to ${CMAKE_INSTALL_LIBDIR}, not the multiarch "
                   "directory; configure with -DCMAKE_INSTALL_PREFIX=/usr (the presets do)")
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velanti maintainers <maintainers@velanti.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Programs and libraries ship without their debugging information (the platform's binary from a
# RelWithDebInfo build is about 100 MB with it, a few MB without).
set(CPACK_STRIP_FILES ON)
# Library dependencies come from the binaries; the project's own libraries are found in the
# build tree and map to the packages below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Packages with shared libraries get a shlibs file and an ldconfig trigger, so the loader's
# cache knows the libraries as soon as they are installed. (CPack also writes a postinst and a
# postrm that call ldconfig themselves: redundant with the trigger, and harmless.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_SDK_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian-libraries/triggers)
set(CPACK_DEBIAN_DEVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian-libraries/triggers)
set(CPACK_DEBIAN_APP_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian-libraries/triggers)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/sdk ${CMAKE_BINARY_DIR}/libs/rtc ${CMAKE_BINARY_DIR}/libs/pullway
    ${CMAKE_BINARY_DIR}/libs/httpfetch)

set(CPACK_DEBIAN_SDK_PACKAGE_NAME velanti-sdk)
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION libdevel)
# GStreamer loads webrtcbin, ICE, SRTP, SCTP and the RTP payloaders as plugins at run time. The
# pkg-config file names libjwt among its private requirements, which pkg-config looks up for
# every query: libjwt-dev provides it.
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, libjwt-dev")
set(CPACK_COMPONENT_SDK_DESCRIPTION
    "Velanti device SDK\nThe Velanti_Open library with its flat C API, the core RTC library on\nGStreamer webrtcbin, the public header, a CMake package and a pkg-config\nfile.")

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME velanti-platform)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_SUGGESTS "redis-server, haproxy")
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
    "Velanti signalling platform\nDevices log in over WebSocket and callers reach them through it; several\nnodes share presence through Redis behind a TCP load balancer. It also\nserves the viewer page, with which a browser calls a device.")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian-platform/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian-platform/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian-platform/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian-platform/conffiles)

set(CPACK_DEBIAN_DEVICE_PACKAGE_NAME velanti-device)
set(CPACK_DEBIAN_DEVICE_PACKAGE_DEPENDS
    "velanti-sdk (= ${PROJECT_VERSION}), gstreamer1.0-plugins-ugly, gstreamer1.0-libav")
set(CPACK_COMPONENT_DEVICE_DESCRIPTION
    "Velanti headless device program\nLogs in to a platform as a device or calls one, serves or calls a LAN peer,\nor publishes to WHIP, from the command line.")

set(CPACK_DEBIAN_APP_PACKAGE_NAME velanti-p2p)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION video)
# libPullway and libhttpfetch come with velanti-device.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS
    "velanti-sdk (= ${PROJECT_VERSION}), velanti-device (= ${PROJECT_VERSION}), gstreamer1.0-plugins-ugly, gstreamer1.0-libav")
set(CPACK_COMPONENT_APP_DESCRIPTION
    "Velanti desktop program\nVelanti-P2P logs the machine in to a platform as a device, calls devices,\nserves or calls a LAN peer, publishes to WHIP and shows the peer's video in\none window.")

# The same copyright statement and changelog in every package; the changelog compressed like the
# manual pages, when the build is configured (and again whenever it changes).
set(VELANTI_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(VELANTI_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELANTI_CHANGELOG})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9nc ${VELANTI_CHANGELOG} OUTPUT_FILE ${VELANTI_CHANGELOG_GZ}
    RESULT_VARIABLE gzipResult)
if(NOT gzipResult EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${VELANTI_CHANGELOG}")
endif()
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VELANTI_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

include(cmake/ManPages.cmake)
include(CPack)

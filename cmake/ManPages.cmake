# Manual pages. Each program's page source lies beside its options table, where a change of
# options meets it (tests/packaging compares every page with the program's --help). The build
# compresses it the way Debian's policy asks (gzip -9, no name or time stamp inside) as part of
# the program, and the program's package installs it in man1.
function(velanti_man_page program source component)
    if(NOT TARGET ${program})
        return()
    endif()
    set(compressed ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" gzip ${source} ${compressed}
        DEPENDS ${source}
        COMMENT "Compressing the manual page of ${program}"
        VERBATIM)
    add_custom_target(${program}-man DEPENDS ${compressed})
    add_dependencies(${program} ${program}-man)
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

velanti_man_page(velanti-platform ${PROJECT_SOURCE_DIR}/server/src/velanti-platform.1 platform)
velanti_man_page(velanti-device ${PROJECT_SOURCE_DIR}/tools/device/velanti-device.1 device)
velanti_man_page(Velanti-P2P ${PROJECT_SOURCE_DIR}/app/shell/ui/Velanti-P2P.1 app)

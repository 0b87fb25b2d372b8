# The API reference: `cmake --build <build dir> --target docs` writes it into <build dir>/docs
# (not part of ALL, never committed). The test `api_reference` runs the same Doxygen, so an
# export, parameter or return value without documentation fails the suite.
find_program(VELANTI_DOXYGEN doxygen)
if(NOT VELANTI_DOXYGEN)
    message(STATUS "doxygen not found (Debian package doxygen): no docs target")
    return()
endif()

set(VELANTI_DOCS_OUTPUT ${CMAKE_BINARY_DIR}/docs)
# The SDK's public header, what applications build against, then the public headers of the
# libraries the SDK and the programs are made of. Each include root is stripped, so a page names
# its header as a program includes it (<velanti/core_rtc.h>).
set(VELANTI_DOCS_INCLUDE_ROOTS
    ${PROJECT_SOURCE_DIR}/sdk/include
    ${PROJECT_SOURCE_DIR}/libs/rtc/include
    ${PROJECT_SOURCE_DIR}/libs/httpfetch/include
    ${PROJECT_SOURCE_DIR}/libs/pullway/include
    ${PROJECT_SOURCE_DIR}/libs/recast/include
    ${PROJECT_SOURCE_DIR}/libs/soundio/include
    ${PROJECT_SOURCE_DIR}/libs/framepaint/include)
# Doxygen reads each root's own folder only; the core library's header sits in velanti/.
set(VELANTI_DOCS_DIRS ${VELANTI_DOCS_INCLUDE_ROOTS})
list(TRANSFORM VELANTI_DOCS_DIRS REPLACE "/libs/rtc/include$" "/libs/rtc/include/velanti")
# The main page, which introduces the SDK and then each library with its headers, comes first.
set(VELANTI_DOCS_MAIN_PAGE ${PROJECT_SOURCE_DIR}/docs/api-reference.md)
list(JOIN VELANTI_DOCS_DIRS " " VELANTI_DOCS_INPUT)
string(PREPEND VELANTI_DOCS_INPUT "${VELANTI_DOCS_MAIN_PAGE} ")
list(JOIN VELANTI_DOCS_INCLUDE_ROOTS " " VELANTI_DOCS_INCLUDE_ROOTS)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${VELANTI_DOCS_OUTPUT}/Doxyfile @ONLY)

add_custom_target(docs
    COMMAND ${VELANTI_DOXYGEN} ${VELANTI_DOCS_OUTPUT}/Doxyfile
    WORKING_DIRECTORY ${VELANTI_DOCS_OUTPUT}
    COMMENT "API reference in ${VELANTI_DOCS_OUTPUT}/html"
    VERBATIM)
if(VELANTI_BUILD_TESTS)
    add_test(NAME api_reference COMMAND ${VELANTI_DOXYGEN} ${VELANTI_DOCS_OUTPUT}/Doxyfile
        WORKING_DIRECTORY ${VELANTI_DOCS_OUTPUT})
    set_tests_properties(api_reference PROPERTIES LABELS "unit;docs" TIMEOUT 120)
endif()

# SPDX-License-Identifier: AGPL-3.0-or-later
# The web receiver for phones (web/): built with Node.js into web/dist by
# every build, so that the installation and the package always carry it.

set(POLLENWICK_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
find_program(POLLENWICK_NODE node)
find_program(POLLENWICK_NPM npm)
if(NOT POLLENWICK_NODE OR NOT POLLENWICK_NPM)
    message(FATAL_ERROR
        "Node.js (node) and npm are needed to build the web receiver (web/) that Pollenwick installs, "
        "and they were not found. Install them (on Debian: sudo apt-get install nodejs npm; "
        "scripts/run-app.sh and scripts/test.sh do it), or configure with -DPOLLENWICK_WEB_RECEIVER=OFF "
        "to build without the web receiver.")
endif()
execute_process(COMMAND ${POLLENWICK_NODE} --version OUTPUT_VARIABLE node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE node_status)
string(REGEX REPLACE "^v" "" node_version "${node_version}")
if(NOT node_status EQUAL 0 OR node_version VERSION_LESS 18)
    message(FATAL_ERROR
        "The web receiver (web/) needs Node.js 18 or later; ${POLLENWICK_NODE} is '${node_version}'. "
        "Install a newer one, or configure with -DPOLLENWICK_WEB_RECEIVER=OFF to build without it.")
endif()

# What the page is built from; a new source file is picked up at build time.
file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${POLLENWICK_WEB_DIR}/src/*)
set(web_inputs ${web_sources}
    ${POLLENWICK_WEB_DIR}/scripts/build.mjs ${POLLENWICK_WEB_DIR}/NOTICES.txt
    ${POLLENWICK_WEB_DIR}/package.json ${POLLENWICK_WEB_DIR}/package-lock.json)
foreach(size 48 128 256 512)
    list(APPEND web_inputs ${PROJECT_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/pollenwick.png)
endforeach()
# sw.js is the last file the build writes: the page is complete once it is.
add_custom_command(OUTPUT ${POLLENWICK_WEB_DIR}/dist/sw.js
    COMMAND ${CMAKE_COMMAND} -DNODE=${POLLENWICK_NODE} -DNPM=${POLLENWICK_NPM} -DWEB=${POLLENWICK_WEB_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/BuildWebReceiver.cmake
    DEPENDS ${web_inputs} ${PROJECT_SOURCE_DIR}/cmake/BuildWebReceiver.cmake
    COMMENT "Building the web receiver in web/dist"
    USES_TERMINAL VERBATIM)
add_custom_target(web-receiver ALL DEPENDS ${POLLENWICK_WEB_DIR}/dist/sw.js)

# Every file of the built folder, whatever the build puts there.
install(DIRECTORY ${POLLENWICK_WEB_DIR}/dist/ DESTINATION ${CMAKE_INSTALL_DATADIR}/pollenwick/web)

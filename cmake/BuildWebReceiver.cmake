# SPDX-License-Identifier: AGPL-3.0-or-later
# Builds web/dist: `npm ci` first when web/node_modules is missing or older
# than the lock, then web/scripts/build.mjs.
#   cmake -DNODE=... -DNPM=... -DWEB=<source>/web -P BuildWebReceiver.cmake

set(installed ${WEB}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${WEB}/package-lock.json IS_NEWER_THAN ${installed})
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "npm ci failed in ${WEB} (${status}): the web receiver's packages are missing")
    endif()
endif()
execute_process(COMMAND ${NODE} scripts/build.mjs WORKING_DIRECTORY ${WEB} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The web receiver's build (web/scripts/build.mjs) failed (${status})")
endif()

# SPDX-License-Identifier: AGPL-3.0-or-later
# What a desktop installation needs besides the programs and their data, and
# the Debian package of it all: `cpack -G DEB` in the build folder.

include(GNUInstallDirs)

set(POLLENWICK_APP_ID "org.pollenwick.Pollenwick")
# AppStream wants a web address for its screenshot; the project has no site
# yet, so the default is a reserved name to be replaced once it has one.
set(POLLENWICK_SCREENSHOT_URL "https://pollenwick.invalid/docs/home-screen.png"
    CACHE STRING "Web address of the screenshot the AppStream data shows")

install(FILES data/${POLLENWICK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(data/${POLLENWICK_APP_ID}.metainfo.xml.in ${PROJECT_BINARY_DIR}/${POLLENWICK_APP_ID}.metainfo.xml
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${POLLENWICK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The logo at every size of the icon theme, drawn by tools/make_logo.cpp.
foreach(size 16 24 32 48 64 128 256 512)
    install(FILES data/icons/hicolor/${size}x${size}/apps/pollenwick.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages, compressed as Debian installs them.
find_program(GZIP gzip REQUIRED)
set(manual_pages)
foreach(page pollenwick pollenwick-export pollenwick-receive)
    set(source ${PROJECT_SOURCE_DIR}/data/man/${page}.1)
    set(packed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${GZIP} -9n -c ${source} > ${packed}
        DEPENDS ${source} VERBATIM)
    list(APPEND manual_pages ${packed})
endforeach()
add_custom_target(manual-pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian's own documents of the package (a native one: no Debian revision).
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} data/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The licence and the third-party notices that the About box shows, beside
# the program's data (tarnfold::legal_file_path), where no dpkg path
# exclusion of /usr/share/doc can take them away.
install(FILES COPYING THIRD-PARTY-NOTICES DESTINATION ${CMAKE_INSTALL_DATADIR}/pollenwick)

# The web receiver for phones, built and installed unless turned off.
if(POLLENWICK_WEB_RECEIVER)
    include(cmake/WebReceiver.cmake)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "pollenwick")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Pollenwick developers")
set(CPACK_PACKAGE_CONTACT "The Pollenwick developers <maintainers@pollenwick.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Loaded at run time, so the library scan cannot see them: the X11/Wayland
# platform plugin, Qt's own translations, WebP and other image readers, and
# the fonts of the countdown and the document previews.
# The intro video's FFmpeg libraries are opened by name too, of the major
# versions built against (Debian names their packages after it).
pkg_check_modules(PACKAGED_FFMPEG REQUIRED libavformat libavcodec)
string(REGEX MATCH "^[0-9]+" avformat_major "${PACKAGED_FFMPEG_libavformat_VERSION}")
string(REGEX MATCH "^[0-9]+" avcodec_major "${PACKAGED_FFMPEG_libavcodec_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, qt6-image-formats-plugins, fonts-dejavu-core, \
libavformat${avformat_major}, libavcodec${avcodec_major}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send files to a nearby phone as QR codes, with no network")
# The body only: CPack puts the summary above it, starts each line with a
# blank and writes an empty line as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pollenwick moves a file from a computer that may not touch a network to a
phone nearby. The file, or a ZIP archive of several, is cut into blocks
protected by Reed-Solomon parity and played full screen as a stream of QR
codes for the phone's camera; any 24 of a block's 36 codes rebuild it.

The desktop application previews PDF, image, Office and ZIP files before
sending, in English, Spanish, Portuguese and French. The command-line tools
pollenwick-export and pollenwick-receive write a transfer as pictures or a
video, and rebuild a file from a camera, a video or pictures.")
include(CPack)

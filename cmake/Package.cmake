# The Debian package: `cpack -G DEB` in the build folder (or `cmake --build build --target package_deb`)
# writes orvalo_<version>_amd64.deb with the installed tree under /usr (bin/orvalo, lib/orvalo/,
# share/orvalo/resources/), the desktop entry that claims orvalo:// links, the icon in the hicolor
# theme, the manual page and /usr/share/doc/orvalo/ (copyright: every bundled work and its licence;
# the changelog); its dependencies are what dpkg-shlibdeps finds for the programs and libraries in
# it, plus what they open or run. The package has no maintainer scripts: the desktop's menu, link
# handlers and icon cache follow from the triggers of desktop-file-utils and the icon theme.
# The programs and libraries in it are compiled and linked with Debian's hardening flags, as
# everything the build makes (cmake/Hardening.cmake).

install(FILES "${PROJECT_SOURCE_DIR}/resources/desktop/orvalo.desktop" DESTINATION share/applications)
install(FILES "${PROJECT_SOURCE_DIR}/resources/mcp/orvalo_icon_128.png"
  DESTINATION share/icons/hicolor/128x128/apps RENAME orvalo.png)
install(FILES "${PROJECT_SOURCE_DIR}/resources/desktop/copyright" DESTINATION share/doc/orvalo)

# The manual page and the changelog, compressed as Debian ships them (gzip -9n: no name, no time).
set(_docs "${PROJECT_BINARY_DIR}/package-docs")
add_custom_command(OUTPUT "${_docs}/orvalo.1.gz"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_docs}"
  COMMAND sh -c "sed 's/@VERSION@/${PROJECT_VERSION}/' '${PROJECT_SOURCE_DIR}/resources/desktop/orvalo.1' | gzip -9n > '${_docs}/orvalo.1.gz'"
  DEPENDS "${PROJECT_SOURCE_DIR}/resources/desktop/orvalo.1"
  VERBATIM)
file(WRITE "${_docs}/changelog.in"
  "orvalo (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Orvalo ${PROJECT_VERSION}.\n\n"
  " -- Orvalo developers <dev@orvalo.invalid>  Mon, 28 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT "${_docs}/changelog.gz"
  COMMAND sh -c "gzip -9n < '${_docs}/changelog.in' > '${_docs}/changelog.gz'"
  DEPENDS "${_docs}/changelog.in"
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS "${_docs}/orvalo.1.gz" "${_docs}/changelog.gz")
install(FILES "${_docs}/orvalo.1.gz" DESTINATION share/man/man1)
install(FILES "${_docs}/changelog.gz" DESTINATION share/doc/orvalo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Orvalo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation for the desktop: speak instead of typing")
# Lines of at most 80 characters, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
  "Hold a shortcut, speak, and the text is transcribed on this computer or in the\n"
  "cloud, cleaned up, kept in a local history and pasted where the cursor is.\n"
  "Orvalo also records and transcribes meetings, reads text aloud and answers\n"
  "spoken questions.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME "orvalo_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvalo developers <dev@orvalo.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the package carries itself: dpkg-shlibdeps finds them there, not in another package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${ORVALO_INSTALL_LIBDIR}")
# Beside what dpkg-shlibdeps finds: the libraries opened at run time rather than linked (WebKitGTK,
# FFmpeg), the program that opens links, folders and e-mails (Support's "Open folder", "E-mail"),
# and the SVG loader that draws the tray icon.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libwebkit2gtk-4.1-0, libavformat59, libavcodec59, libswresample4, libavutil57, xdg-utils, librsvg2-common")
# What a desktop session gives the application, without which a part of it does not work: the
# keyring that seals the credentials, the accessibility bus (selection, focused field), the
# GStreamer plugins that play the pages' sounds and recordings, and a sound server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "gnome-keyring, at-spi2-core, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, pulseaudio | pipewire-pulse")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
# CPack adds maintainer scripts that run ldconfig for any library under /usr/lib, ours in
# /usr/lib/orvalo/ included, which ldconfig never reads: the package is built again without them.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/PackageWithoutLdconfig.cmake")
# CPack's own package is only unpacked by that script: Zstandard at its default level makes and
# opens it in a fraction of gzip's time (the package that ships is the script's, in xz).
set(CPACK_DEBIAN_COMPRESSION_TYPE zstd)
include(CPack)

add_custom_target(package_deb
  COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  COMMENT "Making orvalo_${PROJECT_VERSION}_amd64.deb"
  VERBATIM)
add_dependencies(package_deb orvalo orvalo_core_app resource_folder bundled_lexicon package_docs)

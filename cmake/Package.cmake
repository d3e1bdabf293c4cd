# The Debian package: `cpack -G DEB` in the build folder (or `cmake --build build --target package_deb`)
# writes orvalo_<version>_amd64.deb with the installed tree under /usr (bin/orvalo, lib/orvalo/,
# share/orvalo/resources/), the desktop entry that claims orvalo:// links and the icon in the hicolor
# theme; its dependencies are what dpkg-shlibdeps finds for the programs and libraries in it.
install(FILES "${PROJECT_SOURCE_DIR}/resources/desktop/orvalo.desktop" DESTINATION share/applications)
install(FILES "${PROJECT_SOURCE_DIR}/resources/mcp/orvalo_icon_128.png"
  DESTINATION share/icons/hicolor/128x128/apps RENAME orvalo.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Orvalo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dictation for the desktop: speak instead of typing")
set(CPACK_PACKAGE_DESCRIPTION "Hold a shortcut, speak, and the text is transcribed on the device or in the cloud, cleaned up, kept in a local history and pasted where the cursor is. Also records meetings, reads text aloud and answers spoken questions.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME "orvalo_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvalo developers <dev@orvalo.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the package carries itself: dpkg-shlibdeps finds them there, not in another package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${ORVALO_INSTALL_LIBDIR}")
# Opened at run time rather than linked, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0, libavformat59, libavcodec59, libswresample4, libavutil57")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
include(CPack)

add_custom_target(package_deb
  COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  COMMENT "Making orvalo_${PROJECT_VERSION}_amd64.deb"
  VERBATIM)
add_dependencies(package_deb orvalo orvalo_core_app resource_folder bundled_lexicon)

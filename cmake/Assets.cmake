# Embedding web build output into the executable (see shell/assets.h).
#
#   orvalo_build_ui(OUT_STAMP)        builds ui/ into ui/dist when a file of the interface changed
#   orvalo_embed_assets(TARGET DIST NAMESPACE FUNCTION [GLOB_DIST] [DEPENDS ...])
#                                     a static library defining `const shell::AssetTable& NAMESPACE::FUNCTION()`;
#                                     GLOB_DIST: DIST is a source folder whose files are dependencies
#                                     (otherwise DEPENDS names what produces it)

add_executable(orvalo_embed_assets "${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp")
target_include_directories(orvalo_embed_assets PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(orvalo_embed_assets PRIVATE orvalo::brotli OpenSSL::Crypto)

set(ORVALO_UI_DIR "${PROJECT_SOURCE_DIR}/ui")
set(ORVALO_UI_DIST "${ORVALO_UI_DIR}/dist")

function(orvalo_build_ui out_stamp)
  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
    "${ORVALO_UI_DIR}/src/*" "${ORVALO_UI_DIR}/public/*" "${ORVALO_UI_DIR}/*.html")
  set(stamp "${CMAKE_BINARY_DIR}/ui/ui-build.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${PROJECT_SOURCE_DIR}/cmake/build_ui.sh" "${ORVALO_UI_DIR}"
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${ui_inputs} "${ORVALO_UI_DIR}/package.json" "${ORVALO_UI_DIR}/package-lock.json"
            "${ORVALO_UI_DIR}/vite.config.ts" "${ORVALO_UI_DIR}/build_pages.mjs" "${ORVALO_UI_DIR}/tsconfig.json" "${ORVALO_UI_DIR}/tsconfig.test.json"
            "${PROJECT_SOURCE_DIR}/cmake/build_ui.sh"
    WORKING_DIRECTORY "${ORVALO_UI_DIR}"
    COMMENT "Building the web interface"
    VERBATIM)
  set(${out_stamp} "${stamp}" PARENT_SCOPE)
endfunction()

function(orvalo_embed_assets target)
  cmake_parse_arguments(A "GLOB_DIST" "DIST;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(cpp "${out_dir}/${A_FUNCTION}.cpp")
  set(bin "${out_dir}/${A_FUNCTION}.bin")
  set(dist_files)
  if(A_GLOB_DIST)
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS "${A_DIST}/*")
  endif()
  add_custom_command(OUTPUT "${cpp}" "${bin}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND orvalo_embed_assets "${A_DIST}" "${cpp}" "${bin}" "${A_NAMESPACE}" "${A_FUNCTION}"
    DEPENDS orvalo_embed_assets ${A_DEPENDS} ${dist_files}
    COMMENT "Embedding ${A_DIST}"
    VERBATIM)
  set_source_files_properties("${cpp}" PROPERTIES OBJECT_DEPENDS "${bin}")
  add_library(${target} STATIC "${cpp}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()

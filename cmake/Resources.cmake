# The application's resource folder: the folder above bin/ holds resources/ with every bundled
# file (feedback sounds, the tray image, models/ with the voice-activity model), so bin/orvalo runs
# from any build folder; `cmake --install` puts the same folder in <prefix>/share/orvalo/.
function(orvalo_resource_folder target)
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/*")
  set(outputs "")
  foreach(source IN LISTS sources)
    if(IS_DIRECTORY "${source}")
      continue()
    endif()
    get_filename_component(name "${source}" NAME)
    set(output "${PROJECT_BINARY_DIR}/resources/${name}")
    add_custom_command(OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${output}"
      DEPENDS "${source}"
      VERBATIM)
    list(APPEND outputs "${output}")
    install(FILES "${source}" DESTINATION "${ORVALO_INSTALL_RESOURCES}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs} COMMENT "Laying out the resource folder")
  add_dependencies(${target} bundled_silero_model)
  install(FILES "${ORVALO_BUNDLED_SILERO}" DESTINATION "${ORVALO_INSTALL_RESOURCES}/models")
endfunction()

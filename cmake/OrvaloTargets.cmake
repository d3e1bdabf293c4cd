# The application's code is one shared library, liborvalo_core.so (build/lib/, installed in
# lib/orvalo/): every module's objects are linked into it once, and the test programs, the
# benchmarks and the tools link it instead of a static copy of the whole core each. The program
# build/bin/orvalo is a small launcher that opens it (src/main.cpp).
#
# orvalo_library(NAME DIR [LINKS ...]): the module NAME, every .cpp and .c under DIR (recursively,
# main.cpp left out). LINKS names outside libraries (imported targets, "pkg::name") and other
# modules (plain names); a module's outside libraries are the core library's, so whoever links a
# module links the core library with them. The objects are the target NAME_objects (add compile
# settings and private link-only libraries there); NAME itself is what others link: the core
# library for orvalo_core, else an interface target standing for it.
# The module src/ (orvalo_core) is declared last: it makes the shared library from every module
# declared before it.

# What compiling against the core needs: its include folders, its outside libraries' usage
# requirements and its public definitions. Every module's objects and every user of the library get it.
add_library(orvalo_core_usage INTERFACE)
target_include_directories(orvalo_core_usage INTERFACE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}")

set_property(GLOBAL PROPERTY ORVALO_MODULE_OBJECTS "")

function(orvalo_library name dir)
  cmake_parse_arguments(A "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  foreach(link IN LISTS A_LINKS)
    if(link MATCHES "::")
      target_link_libraries(orvalo_core_usage INTERFACE ${link})
    endif()
  endforeach()
  if(NOT srcs)
    # A module without sources yet: an empty translation unit keeps NAME_objects a real target.
    set(srcs "${PROJECT_SOURCE_DIR}/cmake/empty_module.cpp")
  endif()
  add_library(${name}_objects OBJECT ${srcs})
  target_link_libraries(${name}_objects PUBLIC orvalo_core_usage)
  if(name STREQUAL "orvalo_core")
    add_library(orvalo_core SHARED)
    get_property(objects GLOBAL PROPERTY ORVALO_MODULE_OBJECTS)
    target_link_libraries(orvalo_core PRIVATE ${objects} orvalo_core_objects PUBLIC orvalo_core_usage)
    # Calls inside the library bind to its own functions when it is linked, not through a search of
    # every loaded library's symbols at start (variables stay interposable, for the programs' copies).
    target_link_options(orvalo_core PRIVATE LINKER:-Bsymbolic-functions)
    set_target_properties(orvalo_core PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib"
      # Installed beside ONNX Runtime, which it opens by name.
      INSTALL_RPATH "$ORIGIN")
  else()
    set_property(GLOBAL APPEND PROPERTY ORVALO_MODULE_OBJECTS ${name}_objects)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE orvalo_core)
  endif()
endfunction()

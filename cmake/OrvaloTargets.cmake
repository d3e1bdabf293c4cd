# The application's code is one shared library, liborvalo_core.so (build/lib/, installed in
# lib/orvalo/): every module's objects are linked into it once. The program build/bin/orvalo is a
# small launcher that opens it (src/main.cpp). The test programs, the benchmarks and the tools
# link liborvalo_core_exported.so instead, the same objects with every symbol exported, rather
# than a static copy of the whole core each.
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
    # The same objects linked twice. orvalo_core (liborvalo_core_exported.so) exports every symbol:
    # the test programs, the benchmarks and the tools call into every module. orvalo_core_app
    # (liborvalo_core.so, what the launcher opens and what is installed) exports its entry alone:
    # its references to its own data, vtables and type information are then bound when it is
    # linked, so the loader neither looks up thousands of names at start nor keeps a 3 MB table of
    # them in memory.
    add_library(orvalo_core SHARED)
    add_library(orvalo_core_app SHARED)
    get_property(objects GLOBAL PROPERTY ORVALO_MODULE_OBJECTS)
    foreach(core IN ITEMS orvalo_core orvalo_core_app)
      target_link_libraries(${core} PRIVATE ${objects} orvalo_core_objects PUBLIC orvalo_core_usage)
      set_target_properties(${core} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib"
        # Installed beside ONNX Runtime, which it opens by name.
        INSTALL_RPATH "$ORIGIN")
    endforeach()
    set_target_properties(orvalo_core PROPERTIES OUTPUT_NAME orvalo_core_exported)
    set_target_properties(orvalo_core_app PROPERTIES OUTPUT_NAME orvalo_core)
    # Calls inside the library bind to its own functions when it is linked, not through a search of
    # every loaded library's symbols at start (variables stay interposable, for the programs' copies).
    target_link_options(orvalo_core PRIVATE LINKER:-Bsymbolic-functions)
    orvalo_unshipped_target(orvalo_core)
    set(exports "${PROJECT_SOURCE_DIR}/cmake/core_app_exports.map")
    target_link_options(orvalo_core_app PRIVATE "LINKER:--version-script=${exports}")
    set_property(TARGET orvalo_core_app APPEND PROPERTY LINK_DEPENDS "${exports}")
  else()
    set_property(GLOBAL APPEND PROPERTY ORVALO_MODULE_OBJECTS ${name}_objects)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE orvalo_core)
  endif()
endfunction()

# Hardening as Debian builds its packages, for every object and every link of the build: the
# compile and link flags `dpkg-buildflags` gives with hardening=+all (the stack protector,
# _FORTIFY_SOURCE, format-string checks, full RELRO with BIND_NOW), and -fcf-protection (Intel's
# control-flow protection: indirect branch targets and the shadow stack), which Debian 12's
# dpkg-buildflags does not give yet though GCC 12 has it. Executables are position-independent:
# Debian's GCC links them as PIE by default, and CMAKE_POSITION_INDEPENDENT_CODE compiles the
# shipped ones for it.
#
# The core's objects go into the shipped library and into the one the test programs link, and the
# test programs share one precompiled header, so the flags are the same everywhere rather than
# those of the shipped targets alone (tests/package checks the shipped files' ELF data).
#
# _FORTIFY_SOURCE needs the optimiser: a Debug build leaves it out, and so does a build with a
# sanitizer in CMAKE_<LANG>_FLAGS (scripts/test's sanitizer passes), whose run-time replaces the
# string and memory functions the checked variants would bypass.
#
# -DORVALO_HARDENING=OFF builds without any of this (nothing that ships is built that way).
option(ORVALO_HARDENING "compile and link with dpkg-buildflags' hardening flags" ON)
if(NOT ORVALO_HARDENING)
  return()
endif()

# Without dpkg-buildflags: the values Debian 12's gives on amd64.
set(_harden_cpp -Wdate-time -D_FORTIFY_SOURCE=2)
set(_harden_compile -fstack-protector-strong -Wformat -Werror=format-security)
set(_harden_link -Wl,-z,relro -Wl,-z,now)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            "${DPKG_BUILDFLAGS}" --get ${kind}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE got)
    if(NOT got EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(value UNIX_COMMAND "${value}")
    set(_${kind} ${value})
  endforeach()
  set(_harden_cpp ${_CPPFLAGS})
  # Optimisation, debug information and the source-path map are the build type's and ccache's.
  set(_harden_compile ${_CXXFLAGS})
  list(FILTER _harden_compile EXCLUDE REGEX "^-(g[0-9]?|O[0-9sgz]?|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(_harden_link ${_LDFLAGS})
endif()

include(CheckCXXCompilerFlag)
if(NOT "-fcf-protection" IN_LIST _harden_compile)
  check_cxx_compiler_flag(-fcf-protection ORVALO_HAVE_CF_PROTECTION)
  if(ORVALO_HAVE_CF_PROTECTION)
    list(APPEND _harden_compile -fcf-protection)
  endif()
endif()

set(_fortify ${_harden_cpp})
list(FILTER _fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER _harden_cpp EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=")
  message(STATUS "Hardening: a sanitizer build, compiled without _FORTIFY_SOURCE")
  set(_fortify "")
endif()

add_compile_options(${_harden_cpp} ${_harden_compile})
foreach(flag IN LISTS _fortify)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
endforeach()
add_link_options(${_harden_link})
string(REPLACE ";" " " _shown "${_harden_cpp};${_fortify};${_harden_compile};${_harden_link}")
message(STATUS "Hardening: ${_shown}")

# Imported targets for every library the project uses, so a module only names what it links.
# Debian packages come through pkg-config or CMake config files; whisper.cpp and ONNX Runtime
# come from the dependency cache that scripts/setup fills.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(httplib CONFIG QUIET)

function(orvalo_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(orvalo::${name} ALIAS PkgConfig::${name})
endfunction()

orvalo_pkg(pcre2 libpcre2-8)
orvalo_pkg(icu icu-uc icu-i18n)
orvalo_pkg(secret libsecret-1)
orvalo_pkg(gtk gtk+-3.0)
orvalo_pkg(webkit webkit2gtk-4.1)
orvalo_pkg(appindicator ayatana-appindicator3-0.1)
orvalo_pkg(pulse libpulse)
orvalo_pkg(soxr soxr)
orvalo_pkg(kissfft kissfft-float)
orvalo_pkg(fftw fftw3f)
orvalo_pkg(ffmpeg libavformat libavcodec libswresample libavutil)
orvalo_pkg(sndfile sndfile)
orvalo_pkg(flac flac)
orvalo_pkg(archive libarchive)
orvalo_pkg(poppler poppler-cpp)
orvalo_pkg(tesseract tesseract)
orvalo_pkg(leptonica lept)
orvalo_pkg(opencc opencc)
orvalo_pkg(brotli libbrotlienc libbrotlidec)
orvalo_pkg(x11 x11 xtst xi xfixes)
orvalo_pkg(xcb xcb)
orvalo_pkg(atspi atspi-2)
orvalo_pkg(gdkpixbuf gdk-pixbuf-2.0)
orvalo_pkg(gio gio-2.0)
orvalo_pkg(ical libical)
orvalo_pkg(idn2 libidn2)

# cpp-httplib: used by fake servers in tests. Debian ships it as a compiled library whose class
# layout depends on the defines its pkg-config file gives, so take both from there.
if(NOT TARGET httplib::httplib)
  pkg_check_modules(cpphttplib REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(httplib::httplib ALIAS PkgConfig::cpphttplib)
endif()

# ONNX Runtime: the C API headers of 1.29.0 and libonnxruntime.so.1 1.27.0 (C API version 27, what
# platform/onnxruntime_library.h asks for), the Linux x64 library of its maker's own npm package
# (onnxruntime-node), the newest without copies of libcurl and Mbed TLS inside.
set(ORVALO_ORT_DIR "${ORVALO_DEPS_DIR}/onnxruntime-1.29.0")
set(ORVALO_ORT_LIB_DIR "${ORVALO_DEPS_DIR}/onnxruntime-node-1.27.0/lib")
if(NOT EXISTS "${ORVALO_ORT_DIR}/include/onnxruntime_c_api.h" OR NOT EXISTS "${ORVALO_ORT_LIB_DIR}/libonnxruntime.so.1")
  message(FATAL_ERROR "ONNX Runtime not found in ${ORVALO_ORT_DIR} and ${ORVALO_ORT_LIB_DIR}; run scripts/setup")
endif()
add_library(orvalo::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(orvalo::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ORVALO_ORT_LIB_DIR}/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${ORVALO_ORT_DIR}/include")
# The application opens it at run time (platform/onnxruntime_library.h) through the core library's
# run path: this folder in the build tree, the library's own folder (lib/orvalo/) when installed.
list(APPEND CMAKE_BUILD_RPATH "${ORVALO_ORT_LIB_DIR}")

# whisper.cpp 1.9.1 static CPU libraries.
set(ORVALO_WHISPER_DIR "${ORVALO_DEPS_DIR}/whisper.cpp-1.9.1")
set(_wi "${ORVALO_WHISPER_DIR}/install")
if(NOT EXISTS "${_wi}/include/whisper.h")
  message(FATAL_ERROR "whisper.cpp not found in ${ORVALO_WHISPER_DIR}; run scripts/setup")
endif()
add_library(orvalo::whisper INTERFACE IMPORTED GLOBAL)
set(_wlibs)
foreach(l whisper ggml ggml-cpu ggml-base)
  find_library(_lib_${l} NAMES ${l} PATHS "${_wi}/lib" "${_wi}/lib64" NO_DEFAULT_PATH REQUIRED)
  list(APPEND _wlibs "${_lib_${l}}")
endforeach()
target_include_directories(orvalo::whisper INTERFACE "${_wi}/include")
target_link_libraries(orvalo::whisper INTERFACE ${_wlibs} Threads::Threads m dl)
set(ORVALO_WHISPER_CLI "${_wi}/bin/whisper-cli")

# Test data from the dependency cache.
set(ORVALO_SILERO_MODEL "${ORVALO_DEPS_DIR}/silero-vad-v4/silero_vad.onnx")
set(ORVALO_JFK_WAV "${ORVALO_WHISPER_DIR}/samples/jfk.wav")

# The on-device voice's pronunciation lexicon (Debian's festlex-cmu dictionary file).
set(ORVALO_CMU_LEXICON "${ORVALO_DEPS_DIR}/cmu-lexicon-0.4/cmudict-0.4.out")
if(NOT EXISTS "${ORVALO_CMU_LEXICON}")
  message(FATAL_ERROR "The CMU lexicon is not in ${ORVALO_CMU_LEXICON}; run scripts/setup")
endif()

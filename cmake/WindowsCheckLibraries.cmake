# The libraries of the Windows SDK, stood in for by the build machine's headers of the same
# libraries (WLK_WINDOWS_CHECK, used by scripts/check-windows-compile). Each target carries the
# library's Linux headers, in a folder of their own so that the Linux system headers never shadow
# mingw's, and the definitions the SDK's own CMake files give it. There is nothing to link
# against: such a build is good for its object files only.
set(wlk_standin_root ${CMAKE_BINARY_DIR}/standin-include)

# wlk_standin(TARGET [HEADERS PATH...] [INCLUDE_DIRS DIR...] [DEFINITIONS DEF...] [LINKS TARGET...])
# HEADERS: files or folders linked by their own name into the target's include folder;
# INCLUDE_DIRS: folders that hold nothing but the library's headers, used as they are.
function(wlk_standin target)
  cmake_parse_arguments(ARG "" "" "HEADERS;INCLUDE_DIRS;DEFINITIONS;LINKS" ${ARGN})
  string(MAKE_C_IDENTIFIER ${target} name)
  set(dir ${wlk_standin_root}/${name})
  file(MAKE_DIRECTORY ${dir})
  foreach(header IN LISTS ARG_HEADERS)
    if(NOT EXISTS ${header})
      message(FATAL_ERROR "${header} is missing (scripts/setup-deps installs it)")
    endif()
    get_filename_component(base ${header} NAME)
    file(CREATE_LINK ${header} ${dir}/${base} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${dir};${ARG_INCLUDE_DIRS}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINKS}")
endfunction()

set(wlk_linux_include /usr/include)
set(wlk_linux_arch_include /usr/include/x86_64-linux-gnu)

wlk_standin(CURL::libcurl HEADERS ${wlk_linux_arch_include}/curl)
wlk_standin(BZip2::BZip2 HEADERS ${wlk_linux_include}/bzlib.h)
wlk_standin(LibLZMA::LibLZMA HEADERS ${wlk_linux_include}/lzma.h ${wlk_linux_include}/lzma)
wlk_standin(nlohmann_json::nlohmann_json HEADERS ${wlk_linux_include}/nlohmann)
wlk_standin(fmt::fmt HEADERS ${wlk_linux_include}/fmt DEFINITIONS FMT_SHARED)
wlk_standin(spdlog::spdlog HEADERS ${wlk_linux_include}/spdlog
  DEFINITIONS SPDLOG_SHARED_LIB SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL LINKS fmt::fmt)

# OpenSSL's headers are split between the common folder and the architecture's (its configuration).
file(GLOB wlk_openssl_headers ${wlk_linux_include}/openssl/*.h ${wlk_linux_arch_include}/openssl/*.h)
wlk_standin(OpenSSL::Crypto)
file(MAKE_DIRECTORY ${wlk_standin_root}/OpenSSL__Crypto/openssl)
foreach(header IN LISTS wlk_openssl_headers)
  get_filename_component(base ${header} NAME)
  file(CREATE_LINK ${header} ${wlk_standin_root}/OpenSSL__Crypto/openssl/${base} SYMBOLIC)
endforeach()
wlk_standin(OpenSSL::SSL LINKS OpenSSL::Crypto)

# Qt as its CMake files describe it; moc is the build machine's (its output is the same for
# every system), so AUTOMOC's sources are compiled as well.
set(wlk_qt_include ${wlk_linux_arch_include}/qt5)
wlk_standin(Qt5::Core INCLUDE_DIRS ${wlk_qt_include} ${wlk_qt_include}/QtCore
  DEFINITIONS QT_CORE_LIB $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
set_target_properties(Qt5::Core PROPERTIES
  INTERFACE_QT_MAJOR_VERSION 5
  COMPATIBLE_INTERFACE_STRING QT_MAJOR_VERSION)
foreach(module Gui Widgets Test)
  string(TOUPPER ${module} upper)
  set(links Qt5::Core)
  if(module STREQUAL "Widgets")
    set(links Qt5::Gui)
  endif()
  wlk_standin(Qt5::${module} INCLUDE_DIRS ${wlk_qt_include}/Qt${module} DEFINITIONS QT_${upper}_LIB LINKS ${links})
endforeach()
add_executable(Qt5::moc IMPORTED GLOBAL)
set_target_properties(Qt5::moc PROPERTIES IMPORTED_LOCATION /usr/lib/qt5/bin/moc)
set(Qt5Core_VERSION_MAJOR 5)
set(Qt5Core_VERSION_MINOR 15)
set(Qt5_FOUND TRUE)

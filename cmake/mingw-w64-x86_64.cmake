# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
# Libraries are looked up in the Windows SDK of scripts/windows-sdk (WLK_WINDOWS_SDK, from the
# cache or the environment) and in mingw's own folder, never among the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WLK_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WLK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WLK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${WLK_MINGW_HOST}-windres)

if(NOT WLK_WINDOWS_SDK)
  set(WLK_WINDOWS_SDK "$ENV{WLK_WINDOWS_SDK}")
endif()
# try_compile projects read this file again; they need the same SDK.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WLK_WINDOWS_SDK)

set(CMAKE_FIND_ROOT_PATH ${WLK_WINDOWS_SDK} /usr/${WLK_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine when a build step or a test needs to run one.
find_program(WLK_WINE wine)
if(WLK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WLK_WINE})
endif()

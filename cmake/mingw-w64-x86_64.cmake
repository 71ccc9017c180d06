# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model: the win32 one has no std::thread). Used by scripts/windows and by
# scripts/windows-deps for the dependency cache.
#
# QVR_WIN_PREFIXES (a list, from the command line or the environment) names
# the cache's install folders; they are searched like the compiler's own
# sysroot.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QVR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QVR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QVR_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QVR_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QVR_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QVR_WIN_PREFIXES AND DEFINED ENV{QVR_WIN_PREFIXES})
  string(REPLACE ":" ";" QVR_WIN_PREFIXES "$ENV{QVR_WIN_PREFIXES}")
endif()
# Try-compile projects see the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QVR_WIN_PREFIXES)

set(CMAKE_FIND_ROOT_PATH /usr/${QVR_MINGW_TRIPLE} ${QVR_WIN_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cache's .pc files, never the machine's.
set(ENV{PKG_CONFIG_LIBDIR} "")
foreach(p IN LISTS QVR_WIN_PREFIXES)
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{PKG_CONFIG_LIBDIR}:${p}/lib/pkgconfig:${p}/share/pkgconfig")
endforeach()
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

find_program(QVR_WINE NAMES wine64 wine)
if(QVR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QVR_WINE})
endif()

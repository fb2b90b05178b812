# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads: std::thread and
# std::mutex need them), against the libraries scripts/setup-windows leaves in its cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VOK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VOK_MINGW}-windres)
set(CMAKE_ASM_NASM_COMPILER yasm)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

if(DEFINED ENV{VOK_WINDOWS_CACHE})
  set(VOK_WINDOWS_CACHE "$ENV{VOK_WINDOWS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(VOK_WINDOWS_CACHE "$ENV{XDG_CACHE_HOME}/restore-vok/windows")
else()
  set(VOK_WINDOWS_CACHE "$ENV{HOME}/.cache/restore-vok/windows")
endif()
# The library folders of the last setup run; during that run, those built so far.
if(EXISTS "${VOK_WINDOWS_CACHE}/deps.cmake")
  include("${VOK_WINDOWS_CACHE}/deps.cmake")
endif()
if(NOT CMAKE_PREFIX_PATH AND VOK_WINDOWS_PREFIXES)
  set(CMAKE_PREFIX_PATH "${VOK_WINDOWS_PREFIXES}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VOK_MINGW} "${VOK_WINDOWS_CACHE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the Windows libraries alone, never the machine's own.
set(_vok_pc /usr/${VOK_MINGW}/lib/pkgconfig)
foreach(_prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND _vok_pc ${_prefix}/lib/pkgconfig ${_prefix}/share/pkgconfig)
endforeach()
list(JOIN _vok_pc ":" _vok_pc)
set(ENV{PKG_CONFIG_LIBDIR} "${_vok_pc}")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's own tools (moc, rcc, uic) run here, from the machine's Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

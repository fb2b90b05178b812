# SPDX-License-Identifier: MIT
set(DUNZIP_OS_SOURCES os/windows/Files.cpp os/windows/System.cpp)
set(DUNZIP_OS_LIBS ntdll)

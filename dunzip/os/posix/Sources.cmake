# SPDX-License-Identifier: MIT
set(DUNZIP_OS_SOURCES os/posix/Files.cpp os/posix/System.cpp)

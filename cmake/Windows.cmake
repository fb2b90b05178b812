# SPDX-License-Identifier: MIT
# The rooms the Windows build makes today, and the tests that run under Wine. Rooms join as
# their system calls get a Windows side; the Linux build does not read this file.
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
add_subdirectory(dunzip)
add_subdirectory(platform)
add_subdirectory(prefs)
add_subdirectory(restore)
add_subdirectory(cli)

include(CTest)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  add_subdirectory(tests/windows)
endif()

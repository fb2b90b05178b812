# SPDX-License-Identifier: MIT
# The Windows build: the module, the programs, the installer, and the tests that run under
# Wine. The Linux build does not read this file.
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

add_subdirectory(dunzip)
add_subdirectory(platform)
add_subdirectory(prefs)
add_subdirectory(restore)
add_subdirectory(cli)
find_package(Qt6 QUIET COMPONENTS Widgets)
if(Qt6_FOUND)
  add_subdirectory(app)
endif()
# The module and the command line carry the compiler's runtime inside, so each stands alone;
# the window shares Qt's, whose DLLs the installer puts beside it.
target_link_options(dunzip32 PRIVATE -static)
target_link_options(vok-restore PRIVATE -static)
add_subdirectory(packaging/windows)

include(CTest)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  add_subdirectory(tests/windows)
endif()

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

# Before the installer's folder, whose test it enables.
include(CTest)
add_subdirectory(packaging/windows)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  add_subdirectory(tests/windows)
  # The suite's programs that need nothing of Linux and no fixture but headers, each one CTest
  # test run under Wine (discovering their cases would start Wine at build time).
  find_package(ZLIB REQUIRED)
  set(vok_portable_tests
    "path_rules_test|restore/PathRulesTest.cpp|vok_restore"
    "printable_test|restore/PrintableTest.cpp|vok_restore"
    "keep_policy_test|restore/KeepPolicyTest.cpp|vok_restore"
    "size_text_test|restore/SizeTextTest.cpp|vok_restore"
    "isal_inflate_test|dunzip/IsalInflateTest.cpp|dunzip_isal ZLIB::ZLIB"
    "parallel_inflate_test|dunzip/ParallelInflateTest.cpp|dunzip_parallel_inflate ZLIB::ZLIB"
    "hmac_sha1_test|dunzip/HmacSha1Test.cpp|dunzip_core")
  foreach(row IN LISTS vok_portable_tests)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 source)
    list(GET row 2 libs)
    separate_arguments(libs)
    add_executable(${name} tests/${source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${libs} GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endforeach()
endif()

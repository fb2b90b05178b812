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
  find_package(ZLIB REQUIRED)
  # libzip is static here, with its codecs and Windows' own crypto behind it.
  pkg_check_modules(VOK_LIBZIP REQUIRED IMPORTED_TARGET libzip liblzma bzip2)
  add_library(vok_libzip INTERFACE)
  target_link_libraries(vok_libzip INTERFACE PkgConfig::VOK_LIBZIP ZLIB::ZLIB bcrypt advapi32)
  target_compile_definitions(vok_libzip INTERFACE ZIP_STATIC)

  # Paths the tests are built with, as Wine sees this machine's root: drive Z:.
  function(vok_wine_path out path)
    string(REPLACE "/" "\\\\" path "${path}")
    set(${out} "Z:${path}" PARENT_SCOPE)
  endfunction()
  vok_wine_path(vok_test_data ${PROJECT_SOURCE_DIR}/tests/data)
  vok_wine_path(vok_module ${CMAKE_BINARY_DIR}/bin/dunzip32.dll)
  vok_wine_path(vok_cli ${CMAKE_BINARY_DIR}/bin/vok-restore.exe)

  # The fixtures that need nothing of Linux: folders, snapshots, archives written by libzip or
  # byte by byte. Programs started, traced or run as another user, and mounts, stay on Linux.
  add_library(vok_fixtures STATIC tests/fixtures/TempDir.cpp tests/fixtures/Snapshot.cpp
    tests/fixtures/ZipBuilder.cpp tests/fixtures/RawZip.cpp tests/fixtures/PackedMembers.cpp)
  target_include_directories(vok_fixtures PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(vok_fixtures PUBLIC vok_libzip GTest::gtest)
  target_compile_definitions(vok_fixtures PUBLIC VOK_TEST_DATA="${vok_test_data}" VOK_MODULE_PATH="${vok_module}"
    VOK_CLI_PATH="${vok_cli}")
  add_library(vok_old_methods STATIC tests/platform/fixtures/OldMethods.cpp)
  target_link_libraries(vok_old_methods PUBLIC vok_fixtures vok_platform dunzip_oldcodecs GTest::gmock)

  # The suite's programs that build for Windows, each one CTest test run under Wine (discovering
  # their cases would start Wine at build time): name, source, libraries, and the cases left
  # out with the reason.
  set(vok_portable_tests
    "path_rules_test|restore/PathRulesTest.cpp|vok_restore"
    "printable_test|restore/PrintableTest.cpp|vok_restore"
    "keep_policy_test|restore/KeepPolicyTest.cpp|vok_restore"
    "size_text_test|restore/SizeTextTest.cpp|vok_restore"
    "isal_inflate_test|dunzip/IsalInflateTest.cpp|dunzip_isal ZLIB::ZLIB"
    "parallel_inflate_test|dunzip/ParallelInflateTest.cpp|dunzip_parallel_inflate ZLIB::ZLIB"
    # 7-Zip packs these cases' members at test time, and it is a program of this machine.
    "deflate64_test|dunzip/Deflate64Test.cpp|dunzip_deflate64 vok_fixtures|-*/Deflate64Member.*:*/Deflate64Damage.*"
    "file_names_test|dunzip/FileNamesTest.cpp|dunzip_core vok_fixtures"
    "test_every_member_test|platform/TestEveryMemberTest.cpp|vok_platform vok_fixtures"
    "shrink_test|platform/ShrinkTest.cpp|vok_old_methods"
    "reduce_test|platform/ReduceTest.cpp|vok_old_methods"
    "implode_test|platform/ImplodeTest.cpp|vok_old_methods"
    "dcl_implode_test|platform/DclImplodeTest.cpp|vok_old_methods"
    "ppmd_test|platform/PpmdTest.cpp|vok_old_methods dunzip_ppmd|-*/PpmdPacked.*"
    "hmac_sha1_test|dunzip/HmacSha1Test.cpp|dunzip_core")
  foreach(row IN LISTS vok_portable_tests)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 source)
    list(GET row 2 libs)
    list(LENGTH row fields)
    separate_arguments(libs)
    add_executable(${name} tests/${source})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${libs} GTest::gmock GTest::gtest_main)
    add_dependencies(${name} dunzip32)
    if(fields GREATER 3)
      list(GET row 3 filter)
      add_test(NAME ${name} COMMAND ${name} --gtest_filter=${filter})
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endforeach()

  # The window's tests on Qt's offscreen platform, in the user's world the fixtures make. The
  # cases that run vok-restore or other programs beside the window stay on Linux.
  if(TARGET vok_app)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    add_library(vok_world STATIC tests/fixtures/UserWorld.cpp tests/fixtures/Sqlite.cpp)
    target_link_libraries(vok_world PUBLIC vok_fixtures vok_prefs SQLite::SQLite3)
    add_library(vok_test_nodunzip MODULE tests/app/NoDunzip.cpp)
    set_target_properties(vok_test_nodunzip PROPERTIES PREFIX "")
    vok_wine_path(vok_nodunzip ${CMAKE_BINARY_DIR}/bin/vok_test_nodunzip.dll)
    add_executable(app_test tests/app/AppFixture.cpp tests/app/WindowTest.cpp tests/app/EditBoxTest.cpp
      tests/app/PasswordWindowTest.cpp tests/app/RestoreProgressTest.cpp tests/app/SavedCopiesWindowTest.cpp
      tests/app/StartupTest.cpp)
    target_link_libraries(app_test PRIVATE vok_app Qt6::Test vok_world GTest::gmock GTest::gtest_main)
    target_compile_definitions(app_test PRIVATE VOK_NODUNZIP_PATH="${vok_nodunzip}"
      VOK_ICON_DIR="Z:${PROJECT_SOURCE_DIR}/packaging/icons")
    add_dependencies(app_test dunzip32 vok_test_nodunzip)
    # Qt's DLLs and its offscreen platform beside the program, where Windows and Qt look first.
    add_custom_command(TARGET app_test POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:app_test> $<TARGET_FILE_DIR:app_test>
      COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:app_test>/platforms
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>
              $<TARGET_FILE_DIR:app_test>/platforms
      COMMAND_EXPAND_LISTS)
    # Left out: what the zip program packs at test time; Qt's own catalogues, which the cross-built
    # Qt does not carry; POSIX signals; links, which Wine cannot make; a folder writable by
    # others made by mode bits, where Windows needs an ACL.
    add_test(NAME app_test COMMAND app_test "--gtest_filter=-AppPassword.*:AppWindow.QtsOwnTexts*:\
AppStartup.TextsAreInTheUsersLanguage:AppStartup.Sig*:AppStartup.FileGivenThroughALink*:\
SavedCopiesWindowTest.ListsRecordedCopiesNewestFirstAndUnknownOnesApart")
    set_tests_properties(app_test PROPERTIES TIMEOUT 300)
  endif()
endif()

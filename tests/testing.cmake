# Helpers for the test folders. Engine and CLI tests use GoogleTest and also run
# in the sanitizer build; window tests use Qt Test under the offscreen platform.
find_package(GTest REQUIRED)
include(GoogleTest)

# Helpers shared by several test programs, each built once: the Qt-free ones
# (folder trees, running the CLI, workbooks) and the window ones.
add_library(conferexml_test_support STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/temp_tree.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/locale_guard.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/stderr_capture.cpp
  ${CMAKE_SOURCE_DIR}/tests/xlsx/xlsx_test_support.cpp)
target_include_directories(conferexml_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(conferexml_test_support PUBLIC conferexml_core PkgConfig::LIBZIP
                      PRIVATE conferexml_warnings)
target_compile_definitions(conferexml_test_support PUBLIC
  CONFEREXML_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
  CONFEREXML_CLI_PATH="$<TARGET_FILE:conferexml-cli>"
  CONFEREXML_VERSION="${PROJECT_VERSION}")
# Notes, events and voidings signed at test time with a throw-away key.
add_library(conferexml_signed_fixtures STATIC ${CMAKE_SOURCE_DIR}/tests/audit/signed_fixtures.cpp)
target_include_directories(conferexml_signed_fixtures PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(conferexml_signed_fixtures PUBLIC conferexml_core OpenSSL::Crypto
                      PRIVATE conferexml_warnings)
# Workbooks as openpyxl reads them back, through Debian's interpreter, where
# python3-openpyxl lives (a python3 earlier on the PATH may be another one).
add_library(conferexml_xlsx_readback STATIC ${CMAKE_SOURCE_DIR}/tests/support/xlsx_readback.cpp)
target_link_libraries(conferexml_xlsx_readback PUBLIC conferexml_test_support
                      nlohmann_json::nlohmann_json GTest::gtest PRIVATE conferexml_warnings)
target_compile_definitions(conferexml_xlsx_readback PRIVATE
  CONFEREXML_PYTHON="/usr/bin/python3"
  CONFEREXML_READ_XLSX="${CMAKE_SOURCE_DIR}/tests/support/read_xlsx.py")
if(CONFEREXML_WITH_UI)
  add_library(conferexml_gui_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/gui/gui_support.cpp)
  target_link_libraries(conferexml_gui_test_support PUBLIC conferexml_ui conferexml_test_support
                        PRIVATE conferexml_warnings)
endif()

# conferexml_engine_test(NAME name SOURCES files... [LIBS libs...])
function(conferexml_engine_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE conferexml_core conferexml_test_support GTest::gtest_main
                        GTest::gmock conferexml_warnings ${T_LIBS})
  add_dependencies(${T_NAME} conferexml-cli)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 600 ENVIRONMENT "LC_ALL=C.UTF-8")
endfunction()

set(CONFEREXML_QT_TRANSLATIONS /usr/share/qt6/translations CACHE PATH
    "Debian's Qt translations (qt6-translations-l10n), copied beside the Windows window tests")

# conferexml_gui_test(NAME name SOURCES files... [LIBS libs...])
function(conferexml_gui_test)
  if(NOT CONFEREXML_WITH_UI)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  target_link_libraries(${T_NAME} PRIVATE conferexml_ui conferexml_gui_test_support Qt6::Test
                        conferexml_warnings ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(WIN32)
    # A Windows Qt looks for its Portuguese catalogue beside the program, as installed.
    add_custom_command(TARGET ${T_NAME} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${T_NAME}>/translations
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CONFEREXML_QT_TRANSLATIONS}/qtbase_pt_BR.qm
              $<TARGET_FILE_DIR:${T_NAME}>/translations/
      VERBATIM)
  endif()
  # On Windows Qt Test writes its report to the debugger unless told to use the console.
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600 LABELS window
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QT_FORCE_STDERR_LOGGING=1")
endfunction()

conferexml_engine_test(NAME test_automatic
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_automatic.cpp
    ${CMAKE_SOURCE_DIR}/tests/comparison/xlsx_test_support.cpp
  LIBS PkgConfig::LIBZIP)
conferexml_gui_test(NAME test_automatic_gui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_automatic_gui.cpp
    ${CMAKE_SOURCE_DIR}/tests/comparison/xlsx_test_support.cpp
    ${CMAKE_SOURCE_DIR}/tests/gui/gui_support.cpp
  LIBS PkgConfig::LIBZIP)

conferexml_engine_test(NAME test_comparison
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_comparison.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx_test_support.cpp
  LIBS PkgConfig::XLSXWRITER PkgConfig::LIBZIP)
conferexml_gui_test(NAME test_comparison_gui
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_comparison_gui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xlsx_test_support.cpp
    ${CMAKE_SOURCE_DIR}/tests/gui/gui_support.cpp
  LIBS PkgConfig::LIBZIP)

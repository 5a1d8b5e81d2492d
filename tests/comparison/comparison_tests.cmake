conferexml_engine_test(NAME test_comparison
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_comparison.cpp
  LIBS PkgConfig::XLSXWRITER PkgConfig::LIBZIP)
conferexml_gui_test(NAME test_comparison_gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_comparison_gui.cpp LIBS PkgConfig::LIBZIP)

conferexml_engine_test(NAME test_comparison
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_comparison.cpp
  LIBS PkgConfig::XLSXWRITER PkgConfig::LIBZIP)
conferexml_gui_test(NAME test_comparison_gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_comparison_gui.cpp
  LIBS PkgConfig::LIBZIP conferexml_xlsx_readback)
conferexml_engine_test(NAME test_comparison_xlsx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_comparison_xlsx.cpp
  LIBS PkgConfig::XLSXWRITER PkgConfig::LIBZIP conferexml_xlsx_readback)

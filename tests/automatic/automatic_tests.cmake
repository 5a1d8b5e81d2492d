conferexml_engine_test(NAME test_automatic
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_automatic.cpp LIBS PkgConfig::LIBZIP)
conferexml_gui_test(NAME test_automatic_gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_automatic_gui.cpp LIBS PkgConfig::LIBZIP)

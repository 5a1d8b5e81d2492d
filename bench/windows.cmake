# bench_window_lag: how far the checklist and batch windows trail their tasks.
if(CONFEREXML_WITH_UI)
  add_executable(bench_window_lag ${CMAKE_CURRENT_LIST_DIR}/bench_window_lag.cpp)
  target_link_libraries(bench_window_lag PRIVATE conferexml_ui conferexml_warnings)
endif()

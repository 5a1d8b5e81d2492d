# bench_totals: the totals scan against reading the bytes and libxml2 alone.
# bench_totals_gui: "Somar XML" through its windows against the engine alone.
add_library(conferexml_bench_corpus STATIC ${CMAKE_CURRENT_LIST_DIR}/note_corpus.cpp)
target_include_directories(conferexml_bench_corpus PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(conferexml_bench_corpus PRIVATE conferexml_warnings)
add_executable(bench_totals ${CMAKE_CURRENT_LIST_DIR}/bench_totals.cpp)
target_link_libraries(bench_totals PRIVATE conferexml_core conferexml_bench_corpus conferexml_warnings)
if(CONFEREXML_WITH_UI)
  add_executable(bench_totals_gui ${CMAKE_CURRENT_LIST_DIR}/bench_totals_gui.cpp)
  target_link_libraries(bench_totals_gui PRIVATE conferexml_ui conferexml_bench_corpus conferexml_warnings)
endif()

# bench_audit: the content audit against the totals scan on the same files.
add_executable(bench_audit ${CMAKE_CURRENT_LIST_DIR}/bench_audit.cpp)
target_link_libraries(bench_audit PRIVATE conferexml_core conferexml_bench_corpus conferexml_warnings)

# bench_batch: the whole batch task (comparisons, then the archive) against
# reading the same files and zip -r -6.
add_executable(bench_batch ${CMAKE_CURRENT_LIST_DIR}/bench_batch.cpp)
target_link_libraries(bench_batch PRIVATE conferexml_core conferexml_warnings)

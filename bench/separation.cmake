# bench_separation: the counting task against reading the first 4 KiB of every
# file, and the fast variant against a plain walk plus renames.
add_executable(bench_separation ${CMAKE_CURRENT_LIST_DIR}/bench_separation.cpp)
target_link_libraries(bench_separation PRIVATE conferexml_core conferexml_warnings)

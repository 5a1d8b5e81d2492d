# bench_xlsx: the .xlsx reader against decompression alone and libxml2 alone.
add_executable(bench_xlsx ${CMAKE_CURRENT_LIST_DIR}/bench_xlsx.cpp)
target_link_libraries(bench_xlsx PRIVATE conferexml_core conferexml_warnings)

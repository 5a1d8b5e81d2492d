# bench_archive: the batch archive writer against zip -r -6.
# bench_extract: NFC-e extraction against unzip -o.
add_executable(bench_archive ${CMAKE_CURRENT_LIST_DIR}/bench_archive.cpp)
target_link_libraries(bench_archive PRIVATE conferexml_core conferexml_warnings)
add_executable(bench_extract ${CMAKE_CURRENT_LIST_DIR}/bench_extract.cpp)
target_link_libraries(bench_extract PRIVATE conferexml_core conferexml_warnings)

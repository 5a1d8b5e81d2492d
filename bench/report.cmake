# bench_report: the report's workbook writer against libxlsxwriter alone, and
# the report against the totals scan on the same tree.
add_executable(bench_report ${CMAKE_CURRENT_LIST_DIR}/bench_report.cpp)
target_link_libraries(bench_report PRIVATE conferexml_core conferexml_bench_corpus
                      PkgConfig::XLSXWRITER conferexml_warnings)

# bench_audit: the content audit, integrity check included, against the
# totals scan on the same files. Its corpus is signed with the tests'
# fixture signer.
add_executable(bench_audit ${CMAKE_CURRENT_LIST_DIR}/bench_audit.cpp
               ${CMAKE_SOURCE_DIR}/tests/audit/signed_fixtures.cpp)
target_include_directories(bench_audit PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_audit PRIVATE conferexml_core conferexml_bench_corpus OpenSSL::Crypto
                      conferexml_warnings)

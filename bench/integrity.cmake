# bench_integrity: the streamed canonical digest against libxml2's C14N of a
# parsed note, and the whole integrity check, next to the parse alone. Notes
# are signed at start-up with the tests' fixture signer.
add_executable(bench_integrity ${CMAKE_CURRENT_LIST_DIR}/bench_integrity.cpp
               ${CMAKE_SOURCE_DIR}/tests/audit/signed_fixtures.cpp)
target_include_directories(bench_integrity PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_integrity PRIVATE conferexml_core conferexml_bench_corpus
                      OpenSSL::Crypto conferexml_warnings)

list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deflate_source.cpp
)
list(APPEND UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/result_table.cpp
)

# The archive writer deflates with zlib itself (see deflate_source.hpp). The
# core library is created after this file is read, hence the deferred call.
find_package(ZLIB REQUIRED)
cmake_language(DEFER CALL target_link_libraries conferexml_core PUBLIC ZLIB::ZLIB)

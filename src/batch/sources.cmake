list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deflate_source.cpp
)
list(APPEND UI_SOURCES
)


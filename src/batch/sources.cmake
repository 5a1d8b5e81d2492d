target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/archive_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch_xlsx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deflate_source.cpp
)
if(TARGET conferexml_ui)
  target_sources(conferexml_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/batch_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/result_table_window.cpp
  )
endif()

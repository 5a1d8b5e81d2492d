if(TARGET conferexml_ui)
  target_sources(conferexml_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/column_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/poll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workbook_export.cpp
  )
endif()

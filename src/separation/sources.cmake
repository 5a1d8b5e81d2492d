target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_move.cpp
  ${CMAKE_CURRENT_LIST_DIR}/separation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series_counts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series_lookup.cpp
)
if(TARGET conferexml_ui)
  target_sources(conferexml_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/separation_window.cpp
  )
endif()

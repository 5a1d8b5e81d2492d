list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_move.cpp
  ${CMAKE_CURRENT_LIST_DIR}/separation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series_counts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series_lookup.cpp
)
list(APPEND UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/separation_window.cpp
)

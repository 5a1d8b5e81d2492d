list(APPEND CORE_SOURCES
)
list(APPEND UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/comparison_window.cpp
)

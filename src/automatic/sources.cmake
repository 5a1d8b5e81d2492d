list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/automatic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nfce_extract.cpp
)
list(APPEND UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/automatic_window.cpp
)

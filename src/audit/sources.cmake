list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_report.cpp
)
list(APPEND UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audit_window.cpp
)

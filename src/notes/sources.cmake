target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/issuer_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/note_scanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ordered_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series.cpp
)

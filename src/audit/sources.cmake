target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/access_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/c14n.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integrity_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature_crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_xlsx.cpp
)
if(TARGET conferexml_ui)
  target_sources(conferexml_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/audit_window.cpp
  )
endif()

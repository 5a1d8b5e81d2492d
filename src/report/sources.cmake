target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_money.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_note.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_note_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_xlsx.cpp
)
# report_json.hpp hands out nlohmann values.
target_link_libraries(conferexml_core PUBLIC nlohmann_json::nlohmann_json)
if(TARGET conferexml_ui)
  target_sources(conferexml_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/report_window.cpp
  )
endif()

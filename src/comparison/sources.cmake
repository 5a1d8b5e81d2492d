target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/comparison.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comparison_xlsx.cpp
)
if(TARGET conferexml_ui)
  target_sources(conferexml_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/comparison_window.cpp
  )
endif()

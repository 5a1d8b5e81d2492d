target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/totals.cpp
)
if(TARGET conferexml_ui)
  target_sources(conferexml_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/totals_window.cpp
  )
endif()

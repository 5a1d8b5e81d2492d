target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/automatic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nfce_extract.cpp
)
if(TARGET conferexml_ui)
  target_sources(conferexml_ui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/automatic_window.cpp
  )
endif()

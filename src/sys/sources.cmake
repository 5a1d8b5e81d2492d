target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/c_numeric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_open.cpp
)

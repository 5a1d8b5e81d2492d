target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/c_numeric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_open.cpp
)
# The system calls themselves: one side per system, behind the same sys.hpp.
if(WIN32)
  target_sources(conferexml_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sys_windows.cpp)
  # CommandLineToArgvW (the arguments in UTF-16).
  target_link_libraries(conferexml_core PUBLIC shell32)
else()
  target_sources(conferexml_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sys_posix.cpp)
endif()

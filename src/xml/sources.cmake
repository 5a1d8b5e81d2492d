target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/conversion_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp1252.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plain_xml_chars.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_file_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_library.cpp
)

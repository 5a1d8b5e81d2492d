target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_cells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_workbook.cpp
)

list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/comparison.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_cells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_row_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_sheet_pieces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_workbook.cpp
)
list(APPEND UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/comparison_window.cpp
)

target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_cells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_workbook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_writer.cpp
)
# .xlsx writing with typed columns (libxlsxwriter).
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_link_libraries(conferexml_core PRIVATE PkgConfig::XLSXWRITER)

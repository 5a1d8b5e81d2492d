# .xlsx writing with typed columns (libxlsxwriter).
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_writer.cpp
)
target_link_libraries(conferexml_core PRIVATE PkgConfig::XLSXWRITER)

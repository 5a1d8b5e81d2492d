#include "comparison/xlsx_sheet.hpp"

#include "comparison/xlsx_sheet_handler.hpp"
#include "comparison/xlsx_sheet_pieces.hpp"

namespace conferexml {

void stream_sheet(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                  const std::string& sheet_name, const SharedStrings& strings,
                  const std::function<void(const Row&)>& on_header,
                  const std::function<void(const Row&)>& on_row) {
    std::size_t delivered = 0;
    {
        RowAssembler rows(sheet_name, on_header, on_row);
        if (stream_sheet_in_pieces(package, index, part, sheet_name, strings, rows)) {
            rows.finish();
            return;
        }
        delivered = rows.delivered();
    }
    // One pass from the start, as the pieces could not finish: the rows they
    // delivered come again first and are not delivered twice.
    RowAssembler rows(sheet_name, on_header, on_row, delivered);
    SheetHandler<RowAssembler> handler{sheet_name, strings, rows};
    // The sheet is the one large part: inflate it while it is parsed.
    parse_xml_part(package, index, part, handler, true);
    rows.finish();
}

}  // namespace conferexml

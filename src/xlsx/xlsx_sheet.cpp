#include "xlsx/xlsx_sheet.hpp"

#include <exception>

#include "xlsx/xlsx_sheet_handler.hpp"

namespace conferexml {

namespace {

// What the caller's callbacks threw, kept apart from the sheet's own
// failures: those send the sheet to libxml2, these end the read as they are.
struct CallbackFailure {
    std::exception_ptr thrown;
};

// The plain reader over the whole sheet; true when every row was delivered.
// False: rows.delivered() rows went out, exactly the ones libxml2's one-pass
// read delivers first.
bool stream_plain_sheet(const XlsxPackage& package, zip_int64_t index,
                        const std::string& sheet_name, const SharedStrings& strings,
                        RowAssembler& rows) {
    SheetHandler<RowAssembler> handler{sheet_name, strings, rows};
    try {
        if (!parse_plain_part(package, index, handler, true)) {
            return false;
        }
        rows.finish();
        return true;
    } catch (const CallbackFailure& failure) {
        std::rethrow_exception(failure.thrown);
    } catch (const std::exception&) {
        // A refused row or cell: the one-pass read meets it and words it.
        return false;
    }
}

}  // namespace

void stream_sheet(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                  const std::string& sheet_name, const SharedStrings& strings,
                  const std::function<void(const Row&)>& on_header,
                  const std::function<void(const Row&)>& on_row, XmlReading reading) {
    std::size_t delivered = 0;
    if (reading == XmlReading::plain_first) {
        const auto guarded = [](const std::function<void(const Row&)>& callback) {
            return [&callback](const Row& row) {
                try {
                    callback(row);
                } catch (...) {
                    throw CallbackFailure{std::current_exception()};
                }
            };
        };
        const std::function<void(const Row&)> header = guarded(on_header);
        const std::function<void(const Row&)> row = guarded(on_row);
        RowAssembler rows(sheet_name, header, row);
        if (stream_plain_sheet(package, index, sheet_name, strings, rows)) {
            return;
        }
        delivered = rows.delivered();
    }
    // One pass from the start, as the plain read could not finish: the rows
    // it delivered come again first and are not delivered twice.
    RowAssembler rows(sheet_name, on_header, on_row, delivered);
    SheetHandler<RowAssembler> handler{sheet_name, strings, rows};
    // The sheet is the one large part: inflate it while it is parsed.
    parse_xml_part(package, index, part, handler, true);
    rows.finish();
}

}  // namespace conferexml

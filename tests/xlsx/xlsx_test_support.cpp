/*
 * Renders the cells that the .xlsx reader hands over as short strings, builds small workbooks from
 * XML text, and counts what the process holds open. On the writing side, write_numbers_sheet wraps
 * its rows with sheet_with_rows, completes them with minimal_package and passes the members to
 * write_zip. On the reading side, read_dump runs read_active_sheet on a file and turns each row
 * into text through show. The two counters share nothing with the rest; they use the Windows API
 * on Windows and /proc elsewhere.
 */
#include "xlsx/xlsx_test_support.hpp"

#include <zip.h>

#ifdef _WIN32
#include <windows.h>
//
#include <tlhelp32.h>
#endif

#include <stdexcept>

#include "support/fd_count.hpp"
#include "sys/format.hpp"

namespace conferexml::testing {

// The prefix keeps kinds apart that print alike: text "1" gives "T:1" and integer 1 gives "I:1". A
// text cell with no characters gives "T:", so it still differs from an absent cell, which gives
// "".
std::string show(const std::optional<CellValue>& cell) {
    if (!cell) {
        return "";
    }
    switch (cell->kind) {
        case CellValue::Kind::Text:
            return "T:" + cell->text;
        case CellValue::Kind::Integer:
            return "I:" + format_integer(cell->integer);
        case CellValue::Kind::Number:
            return "N:" + format_shortest(cell->number);
        case CellValue::Kind::Boolean:
            return "B:" + cell->text;
        case CellValue::Kind::Error:
            return "E:" + cell->text;
        case CellValue::Kind::Date:
            return "D:" + cell->text;
    }
    return "?";
}

Cells show(const Row& row) {
    Cells cells;
    // Absent cells are kept as "", so an index in the result is the same index in the row.
    for (const auto& cell : row) {
        cells.push_back(show(cell));
    }
    return cells;
}

SheetDump read_dump(const conferexml::fs::path& xlsx) {
    SheetDump dump;
    read_active_sheet(
        xlsx,
        [&](const Row& row) {
            ++dump.header_calls;
            dump.header = show(row);
        },
        [&](const Row& row) {
            // Once false, the flag stays false, so a header that arrives late cannot hide the
            // early row. A sheet that yields no rows leaves it true with header_calls at 0, so a
            // test should look at both.
            if (dump.header_calls == 0) {
                dump.header_first = false;
            }
            dump.rows.push_back(show(row));
        });
    return dump;
}

Members minimal_package(const std::string& sheet, const std::string& shared_strings) {
    const std::string rel_ns =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    Members parts;
    parts["[Content_Types].xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    parts["_rels/.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        rel_ns +
        "/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    // This rId1 is resolved in xl/_rels/workbook.xml.rels, not in _rels/.rels, which has an rId1
    // of its own. Targets there are relative to xl/, so "worksheets/sheet1.xml" means the member
    // xl/worksheets/sheet1.xml.
    parts["xl/workbook.xml"] =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"" +
        rel_ns +
        "\"><sheets><sheet name=\"Dados\" sheetId=\"1\" r:id=\"rId1\"/>"
        "</sheets></workbook>";
    // Left without its closing tag so that the shared strings relationship can still be appended;
    // the tag is added when the member is stored.
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        rel_ns +
        "/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>";
    if (!shared_strings.empty()) {
        rels += "<Relationship Id=\"rId2\" Type=\"" + rel_ns +
                "/sharedStrings\" "
                "Target=\"sharedStrings.xml\"/>";
        parts["xl/sharedStrings.xml"] =
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
            shared_strings + "</sst>";
    }
    parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    // Stored exactly as given, with no check or escaping, so a test can pass a broken sheet too.
    parts["xl/worksheets/sheet1.xml"] = sheet;
    return parts;
}

std::string sheet_with_rows(const std::string& rows) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" +
           rows + "</sheetData></worksheet>";
}

// Any existing file is replaced. libzip reads the members' bytes only in zip_close, so most write
// errors surface there, and each failure throws std::runtime_error after the archive is released.
void write_zip(const conferexml::fs::path& file, const Members& parts, bool stored) {
    int error = 0;
    zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open failed for " + file.string());
    }
    for (const auto& [name, content] : parts) {
        // The buffers outlive zip_close: they belong to `parts`.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // A null source becomes -1 so that both failures share the branch below.
        const zip_int64_t index =
            source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes ownership of the source only when zip_file_add succeeds; until
            // then it must be freed here.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
        if (stored) {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive allocated, so it still has to be discarded.
        zip_discard(archive);
        throw std::runtime_error("zip_close failed for " + file.string());
    }
}

#ifdef _WIN32

int open_descriptor_count() {
    return static_cast<int>(open_fd_count());
}

int running_threads() {
    int n = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize holds the size of the structure.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot lists the threads of the whole system, so only those owned by this process
        // are counted.
        n += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return n;
}

#else

int open_descriptor_count() {
    int count = 0;
    // The iterator holds a descriptor on the directory while it runs, and that one is counted as
    // well. Compare two counts rather than relying on one absolute value.
    for ([[maybe_unused]] const auto& entry : conferexml::fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

int running_threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& task :
         conferexml::fs::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

#endif

void write_numbers_sheet(const conferexml::fs::path& file,
                         const std::vector<std::string>& numbers) {
    std::string rows = "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>Numero</t></is></c></row>";
    // Row 1 is the header, so {"10", "12"} lands in B2 and B3; an empty list leaves the header
    // alone.
    int r = 2;
    for (const auto& n : numbers) {
        const std::string at = std::to_string(r++);
        rows += "<row r=\"" + at + "\"><c r=\"B" + at + "\"><v>" + n + "</v></c></row>";
    }
    if (file.has_parent_path()) {
        conferexml::fs::create_directories(file.parent_path());
    }
    write_zip(file, minimal_package(sheet_with_rows(rows)));
}

}  // namespace conferexml::testing

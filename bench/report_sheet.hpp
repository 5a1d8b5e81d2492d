/*
 * Builds ZIP files on disk with libzip in two shapes: a one-sheet XLSX workbook made from strings
 * in memory, and a flat archive of files that already exist. Both writers open with truncation,
 * queue one source per entry, then close. libzip reads the sources and writes the output in
 * zip_close, so the strings and files must stay unchanged until then. A failed open or close
 * becomes a std::runtime_error.
 */
#pragma once
// Spreadsheet reports and NFC-e archives for the benchmarks that need them.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sys/path.hpp"

namespace zip_bench {

namespace fs = conferexml::fs;

// first, first + 1, ..., first + count - 1.
inline std::vector<int> numbers_from(int first, int count) {
    // A count of zero or less gives an empty list; numbers_from(5, 3) gives 5, 6, 7.
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(first + i);
    }
    return out;
}

// A report as an accounting system exports it: a header row, then one row
// per note with the series, the number (column B, headed "Numero") and a value.
inline void write_report(const fs::path& file, int serie, const std::vector<int>& numbers) {
    // Header cells use inlineStr, which keeps their text inside the sheet, so the workbook needs
    // no shared strings part.
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Serie</t></is></c>"
        "<c r=\"B1\" t=\"inlineStr\"><is><t>Numero</t></is></c>"
        "<c r=\"C1\" t=\"inlineStr\"><is><t>Valor</t></is></c></row>";
    int row = 1;
    for (const int number : numbers) {
        // The increment comes before the conversion, so row 1 stays with the header and the first
        // note lands in row 2.
        const std::string r = std::to_string(++row);
        // The value follows from the number alone: 1234 gives 10 + 234, written as 244.5.
        sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(serie) +
                 "</v></c><c r=\"B" + r + "\"><v>" + std::to_string(number) + "</v></c><c r=\"C" +
                 r + "\"><v>" + std::to_string(10 + number % 500) + ".5</v></c></row>";
    }
    sheet += "</sheetData></worksheet>";
    const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    // A reader finds the sheet by following links: _rels/.rels names the workbook, whose r:id rId1
    // is looked up in workbook.xml.rels and leads to sheet1.xml. Renaming a part or an id means
    // changing both ends, and for a part its Override in [Content_Types].xml too.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
        {"_rels/.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" +
                            rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + rel +
                                "\"><sheets><sheet name=\"Notas\" sheetId=\"1\" "
                                "r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create " + file.string());
    }
    for (const auto& [name, content] : parts) {
        // The final 0 tells libzip not to free the buffer, which it does not copy either. The loop
        // binds by reference, so the pointers refer to the strings inside parts, which outlive
        // zip_close.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// An archive at `file` holding the files directly in `folder` under their
// own names, as a store's system exports a month of one series.
inline void write_folder_archive(const fs::path& folder, const fs::path& file) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create " + file.string());
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        zip_source_t* source = zip_source_file(archive, entry.path().c_str(), 0, -1);
        if (source == nullptr ||
            zip_file_add(archive, entry.path().filename().c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // A source belongs to the archive only once zip_file_add succeeds, so here it is still
            // ours to free. Discarding then drops the queued entries without writing the file.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.path().string());
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it has to be released here.
        zip_discard(archive);
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace zip_bench

/*
 * Turns the start, end and text events of a worksheet part into typed cells and numbered rows.
 * SheetHandler follows the nesting of elements with a single state, gathers a cell's characters in
 * text_buffer, and converts them by cell type when the cell ends. It writes the result into the
 * slot its sink hands out, so the same parsing serves RowAssembler, which calls the callbacks, and
 * a recorder whose rows are replayed into a RowAssembler later. A sink sees begin_row, then slot
 * (for cells with a stored value) and cell_done for each cell, then end_row. RowAssembler also
 * needs finish after the last row. Bad input ends the read with a Failure.
 */
#pragma once
// The worksheet's SAX handler and the row assembler behind it. Internal to the
// reader: rows go straight to the assembler as the sheet is parsed.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sys/failure.hpp"
#include "sys/text.hpp"
#include "xlsx/xlsx_cells.hpp"
#include "xlsx/xlsx_package.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_workbook.hpp"
#include "xml/text_limits.hpp"

namespace conferexml {

[[noreturn]] inline void fail_in_sheet(const std::string& sheet_name, const std::string& what) {
    throw Failure(what + " (planilha \"" + quoted_value(sheet_name) + "\")");
}

// What crosses rows: their numbering, the header, and the Row handed to the
// callbacks. The first `skip` calls to the callbacks are left out (a read
// that starts over after some rows were delivered).
class RowAssembler {
  public:
    // The name and both callbacks are kept by reference and must outlive the assembler. A lambda
    // passed straight in would become a temporary std::function and leave a dangling reference.
    RowAssembler(const std::string& sheet_name, const std::function<void(const Row&)>& on_header,
                 const std::function<void(const Row&)>& on_row, std::size_t skip = 0)
        : sheet_name_(sheet_name), on_header_(on_header), on_row_(on_row), skip_(skip) {}

    long long row_number() const { return row_number_; }
    std::size_t delivered() const { return delivered_; }

    // A row starts; `number` is its r attribute when `numbered`.
    void begin_row(bool numbered, long long number) {
        // An unnumbered row follows the one before it: after row 4 it is row 5, and at the start
        // of the sheet it is row 1.
        if (!numbered) {
            number = row_number_ + 1;
        }
        if (number < 1 || number > kMaxRows) {
            fail_in_sheet(sheet_name_,
                          "número de linha fora dos limites (" + std::to_string(number) + ")");
        }
        // Numbers must rise strictly, so a repeated number is refused too. Gaps are allowed and
        // deliver nothing: rows 3 and 7 in a row make two calls, not five.
        if (number <= row_number_) {
            fail_in_sheet(sheet_name_, "linha " + std::to_string(number) +
                                           " fora de ordem, depois da linha " +
                                           std::to_string(row_number_));
        }
        row_number_ = number;
        // A new serial makes every mark in written_ stale at once, with no clearing loop. The
        // first row gets serial 1, so the 0 that fills new marks never matches.
        ++row_serial_;
        length_ = 0;
    }

    // The cell of this column in the current row, to be given its value.
    CellValue& slot(std::size_t column) {
        if (column >= row_.size()) {
            row_.resize(column + 1);
        }
        // Sized apart from row_, which end_row() cuts to the current row's length while written_
        // keeps its longest size.
        if (column >= written_.size()) {
            written_.resize(column + 1, 0);
        }
        written_[column] = row_serial_;
        if (column + 1 > length_) {
            length_ = column + 1;
        }
        // An occupied slot may still hold an earlier row's value, so the caller must set
        // everything the new kind uses. A column given twice in one row shares one slot. The
        // reference is good only until row_ is next resized.
        std::optional<CellValue>& cell = row_[column];
        if (!cell) {
            cell.emplace();
        }
        return *cell;
    }
    // Values are written straight into row_, so nothing is left to do here; a recording sink
    // copies its scratch cell at this point.
    void cell_done() {}

    // Empties the columns this row did not set, then cuts the row to its last set column. If the
    // row before set A, B and C and this one sets A and C, B is reset and the length stays 3; if
    // this one sets only A, the row is cut to 1. A row with no values is still delivered, with
    // length 0.
    void end_row() {
        const std::size_t kept = std::min(length_, row_.size());
        for (std::size_t i = 0; i < kept; ++i) {
            if (written_[i] != row_serial_) {
                row_[i].reset();
            }
        }
        row_.resize(length_);
        // The header is the row numbered 1, not the first row met. A sheet that starts at row 3
        // delivers an empty header first and then row 3 as data.
        if (row_number_ == 1) {
            header_done_ = true;
            deliver(on_header_, row_);
            return;
        }
        if (!header_done_) {
            header_done_ = true;
            deliver(on_header_, empty_row_);
        }
        deliver(on_row_, row_);
    }

    // The sheet ended: a header that never came is an empty one.
    void finish() {
        if (!header_done_) {
            header_done_ = true;
            deliver(on_header_, empty_row_);
        }
    }

  private:
    // Header and row calls share one count, so skipping works only if the repeated read makes the
    // same calls in the same order. With a skip of 3, the header and two rows are held back and
    // the third data row is the first to go out.
    void deliver(const std::function<void(const Row&)>& to, const Row& row) {
        if (skip_ > 0) {
            --skip_;
        } else {
            to(row);
        }
        // Skipped calls count as well, so delivered() is a position in the whole sequence of
        // calls. A callback that throws is not counted.
        ++delivered_;
    }

    const std::string& sheet_name_;
    const std::function<void(const Row&)>& on_header_;
    const std::function<void(const Row&)>& on_row_;
    std::size_t skip_;
    std::size_t delivered_ = 0;
    bool header_done_ = false;
    // Zero means no row has started yet.
    long long row_number_ = 0;

    // The row is reused: slots keep their strings' capacity from row to row,
    // and written_[i] == row_serial_ marks the slots set in the current row.
    Row row_{};
    std::vector<std::uint32_t> written_{};
    std::uint32_t row_serial_ = 0;
    std::size_t length_ = 0;
    Row empty_row_{};
};

// The innermost open element that is not being skipped. Each state has one parent to return to,
// except Text, where in_run decides, so no stack is needed.
enum class Where { Outside, Worksheet, SheetData, Row, Cell, Value, Inline, Run, Text };

// The sheet's elements and cells. Rows go to the sink (the RowAssembler).
template <class Sink>
struct SheetHandler {
    const std::string& sheet_name;
    const SharedStrings& strings;
    // Must provide begin_row, slot, cell_done, end_row and row_number.
    Sink& sink;

    MainNamespace main{};
    Where where = Where::Outside;
    int ignored = 0;  // depth inside a skipped element
    // Zero-based column for a cell that has no r attribute.
    std::size_t next_column = 0;

    std::size_t column = 0;
    CellType type = CellType::Number;
    bool has_value = false;
    bool in_run = false;  // the <t> being read sits in a rich-text run
    std::string text_buffer{};

    void start(const xmlChar* localname, const xmlChar* uri, int count,
               const xmlChar** attributes) {
        // Inside a skipped element only the depth is kept, so that its own end tag, not a child's,
        // brings the count back to 0 and resumes reading.
        if (ignored > 0) {
            ++ignored;
            return;
        }
        const bool is_main = main.matches(uri);
        const auto is = [&](const char* name) { return is_main && name_is(localname, name); };
        switch (where) {
            // The root is accepted under any name; names are checked from its children down.
            case Where::Outside:
                where = Where::Worksheet;
                return;
            case Where::Worksheet:
                if (is("sheetData")) {
                    where = Where::SheetData;
                } else {
                    ignored = 1;
                }
                return;
            case Where::SheetData:
                if (is("row")) {
                    begin_row(count, attributes);
                    where = Where::Row;
                } else {
                    ignored = 1;
                }
                return;
            case Where::Row:
                if (is("c")) {
                    begin_cell(count, attributes);
                    where = Where::Cell;
                } else {
                    ignored = 1;
                }
                return;
            case Where::Cell:
                if (is("v")) {
                    where = Where::Value;
                } else if (is("is")) {
                    where = Where::Inline;
                } else {
                    ignored = 1;  // <f>, <extLst>
                    return;
                }
                // A second value would be joined to the first into a number
                // or text nobody wrote.
                if (has_value) {
                    fail("a célula " + cell_name() + " tem mais de um valor");
                }
                // Set by the start tag, so an empty v or is element counts as a value here;
                // end_cell() decides what it means.
                has_value = true;
                return;
            case Where::Inline:
                if (is("t")) {
                    where = Where::Text;
                } else if (is("r")) {
                    where = Where::Run;
                    in_run = true;
                } else {
                    ignored = 1;  // phonetic runs (<rPh>) are left out
                }
                return;
            case Where::Run:
                if (is("t")) {
                    where = Where::Text;
                } else {
                    ignored = 1;  // <rPr>
                }
                return;
            case Where::Value:
            case Where::Text:
                // Markup inside a value is dropped with its text, while the text on either side of
                // it is still joined.
                ignored = 1;
                return;
        }
    }

    // Names are not looked at: the step back depends only on the state, which relies on the parser
    // pairing the tags.
    void end(const xmlChar*, const xmlChar*) {
        if (ignored > 0) {
            --ignored;
            return;
        }
        switch (where) {
            case Where::Outside:
                return;
            case Where::Worksheet:
                where = Where::Outside;
                return;
            case Where::SheetData:
                where = Where::Worksheet;
                return;
            case Where::Row:
                sink.end_row();
                where = Where::SheetData;
                return;
            case Where::Cell:
                // The value must be in the slot before cell_done(), because a recording sink
                // copies it there.
                end_cell();
                sink.cell_done();
                where = Where::Row;
                return;
            case Where::Value:
            case Where::Inline:
                where = Where::Cell;
                return;
            case Where::Run:
                where = Where::Inline;
                // Left set, it would send a later t element placed directly in the is element back
                // to Run, and the end of the is element would then be taken for the end of a run.
                in_run = false;
                return;
            case Where::Text:
                // Back to <is> or to the run holding this <t>.
                where = in_run ? Where::Run : Where::Inline;
                return;
        }
    }

    // May be called several times for one value, and once or more for each rich-text run, so it
    // appends. Blanks between elements fall outside the two accepted states and are dropped.
    void text(const char* chars, std::size_t size) {
        if (ignored == 0 && (where == Where::Value || where == Where::Text)) {
            // Checked before appending, so the buffer never grows past the byte limit however long
            // the text is. The exact limit in characters is checked in end_cell().
            if (text_buffer.size() + size > kMaxCellBytes) {
                fail_too_long();
            }
            text_buffer.append(chars, size);
        }
    }

    [[noreturn]] void fail_too_long() const {
        fail("a célula " + cell_name() + " tem mais de " + std::to_string(kMaxCellCharacters) +
             " caracteres");
    }

    // Uses the column set by begin_cell() and the sink's current row: column 2 in row 7 gives C7.
    std::string cell_name() const {
        return column_letters(column) + std::to_string(sink.row_number());
    }

    [[noreturn]] void fail(const std::string& what) const { fail_in_sheet(sheet_name, what); }

    void begin_row(int count, const xmlChar** attributes) {
        std::string_view r;
        long long number = 0;
        const bool numbered = find_attribute(count, attributes, "r", r);
        if (numbered && !parse_whole(trim_blanks(r), number)) {
            fail("número de linha inválido \"" + quoted_value(r) + "\"");
        }
        // Only the number's form is checked above; range and order are the assembler's to refuse.
        sink.begin_row(numbered, number);
        next_column = 0;
    }

    void begin_cell(int count, const xmlChar** attributes) {
        column = next_column;
        type = CellType::Number;
        // libxml2 passes five pointers per attribute: local name, prefix, namespace, value start
        // and value end. The value is not zero-terminated, so its length comes from the last two.
        for (int i = 0; i < count; ++i) {
            const xmlChar** a = attributes + 5 * i;
            const char* name = reinterpret_cast<const char*>(a[0]);
            // Only unprefixed one-letter names go on. Testing the first character for zero before
            // reading the second keeps the read inside an empty name.
            if (a[2] != nullptr || name[0] == 0 || name[1] != 0) {
                continue;
            }
            const std::string_view value(reinterpret_cast<const char*>(a[3]),
                                         static_cast<std::size_t>(a[4] - a[3]));
            if (name[0] == 'r') {
                column = column_of(value);
                if (column >= kMaxColumns) {
                    fail("referência de célula inválida \"" + quoted_value(value) + "\"");
                }
            } else if (name[0] == 't') {
                bool known = false;
                type = cell_type_of(value, known);
                if (!known) {
                    fail("tipo de célula desconhecido \"" + quoted_value(value) + "\"");
                }
            }
        }
        // Only a cell without r can fail here, when the cell before it took the last column.
        if (column >= kMaxColumns) {
            fail("célula além da última coluna (XFD) na linha " +
                 std::to_string(sink.row_number()));
        }
        // Counting goes on from an explicit reference: after D5, a cell with no r falls in column
        // E.
        next_column = column + 1;
        has_value = false;
        in_run = false;
        text_buffer.clear();
    }

    // Marks the column as set and may lengthen the row, so it is called only once there is a value
    // to store.
    CellValue& slot() { return sink.slot(column); }

    void end_cell() {
        if (!has_value) {
            // A cell written with no value (only a style, say) is an empty
            // cell and does not lengthen the row: formatting applied to whole
            // ranges would otherwise give every row a tail of empty cells.
            return;
        }
        // These texts keep their surrounding blanks, and an empty one is stored as an empty text
        // instead of leaving the cell out. The character limit applies after unescaping, not to
        // the text as written in the part.
        if (type == CellType::Inline || type == CellType::Formula) {
            text_buffer.resize(unescape_xstring(text_buffer.data(), text_buffer.size()));
            if (utf8_length(text_buffer) > kMaxCellCharacters) {
                fail_too_long();
            }
            set_text(slot(), CellValue::Kind::Text, text_buffer);
            return;
        }
        const std::string_view stored = trim_blanks(text_buffer);
        // Blanks alone count as nothing too. Returning before slot() leaves the column unset and
        // the row no longer than it was.
        if (stored.empty()) {
            return;  // <v/>: nothing stored
        }
        switch (type) {
            case CellType::Number:
                if (!parse_number(stored, slot())) {
                    fail("valor numérico inválido \"" + quoted_value(stored) + "\" na célula " +
                         cell_name());
                }
                return;
            case CellType::Shared: {
                std::size_t index = 0;
                // The index is zero-based: in a table of 10 texts, 9 is the last one accepted.
                if (!parse_whole(stored, index) || index >= strings.size()) {
                    fail("a célula " + cell_name() + " usa o texto compartilhado de índice \"" +
                         quoted_value(stored) + "\", fora da tabela de textos compartilhados " +
                         "(tamanho " + std::to_string(strings.size()) + ")");
                }
                set_text(slot(), CellValue::Kind::Text, strings.at(index));
                return;
            }
            case CellType::Boolean: {
                // Just these four spellings are accepted, case included. The cell carries both the
                // text TRUE or FALSE and the integer 1 or 0.
                const bool yes = stored == "1" || stored == "true";
                if (!yes && stored != "0" && stored != "false") {
                    fail("valor lógico inválido \"" + quoted_value(stored) + "\" na célula " +
                         cell_name());
                }
                CellValue& cell = slot();
                set_text(cell, CellValue::Kind::Boolean, yes ? "TRUE" : "FALSE");
                cell.integer = yes ? 1 : 0;
                return;
            }
            case CellType::Error:
                set_text(slot(), CellValue::Kind::Error, stored);
                return;
            // Kept as the text stored in the part, without conversion to a number.
            case CellType::Date:
                set_text(slot(), CellValue::Kind::Date, stored);
                return;
            // Not reached: both types have returned before the switch.
            case CellType::Inline:
            case CellType::Formula:
                return;
        }
    }
};

}  // namespace conferexml

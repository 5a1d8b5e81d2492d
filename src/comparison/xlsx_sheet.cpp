#include "comparison/xlsx_sheet.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "shell/failure.hpp"

namespace conferexml {

namespace {

constexpr std::size_t kMaxColumns = 16384;   // XFD
constexpr long long kMaxRows = 1048576;

enum class Where { Outside, Worksheet, SheetData, Row, Cell, Value, Inline, Run, Text };
enum class CellType { Number, Shared, Inline, Formula, Boolean, Error, Date };

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

template <class T>
bool parse_whole(std::string_view s, T& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

std::string column_letters(std::size_t column) {
    std::string letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters;
}

// Column of a reference such as "C5" (zero-based), or kMaxColumns when invalid.
std::size_t column_of(std::string_view ref) {
    std::size_t i = 0;
    std::size_t column = 0;
    while (i < ref.size() && i < 4) {
        const char c = ref[i];
        if (c >= 'A' && c <= 'Z') {
            column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
        } else if (c >= 'a' && c <= 'z') {
            column = column * 26 + static_cast<std::size_t>(c - 'a' + 1);
        } else {
            break;
        }
        ++i;
    }
    long long row = 0;
    if (i == 0 || column > kMaxColumns || !parse_whole(ref.substr(i), row) || row < 1) {
        return kMaxColumns;
    }
    return column - 1;
}

CellType cell_type_of(std::string_view t, bool& known) {
    known = true;
    if (t == "n") {
        return CellType::Number;
    }
    if (t == "s") {
        return CellType::Shared;
    }
    if (t == "inlineStr") {
        return CellType::Inline;
    }
    if (t == "str") {
        return CellType::Formula;
    }
    if (t == "b") {
        return CellType::Boolean;
    }
    if (t == "e") {
        return CellType::Error;
    }
    if (t == "d") {
        return CellType::Date;
    }
    known = false;
    return CellType::Number;
}

// A stored number without a point or an exponent is a whole number, so a
// report's "123" stays 123 and never turns into 123.0.
bool parse_number(std::string_view s, CellValue& cell) {
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') {
        s.remove_prefix(1);
    }
    long long integer = 0;
    if (s.find_first_of(".eE") == std::string_view::npos && parse_whole(s, integer)) {
        cell.kind = CellValue::Kind::Integer;
        cell.integer = integer;
        cell.number = static_cast<double>(integer);
        cell.text.clear();
        return true;
    }
    double number = 0.0;
    if (!parse_whole(s, number)) {
        return false;
    }
    cell.kind = CellValue::Kind::Number;
    cell.integer = 0;
    cell.number = number;
    cell.text.clear();
    return true;
}

void set_text(CellValue& cell, CellValue::Kind kind, std::string_view text) {
    cell.kind = kind;
    cell.text.assign(text);
    cell.integer = 0;
    cell.number = 0.0;
}

struct SheetHandler {
    const std::string& sheet_name;
    const SharedStrings& strings;
    const std::function<void(const Row&)>& on_header;
    const std::function<void(const Row&)>& on_row;

    MainNamespace main{};
    Where where = Where::Outside;
    int ignored = 0;  // depth inside a skipped element
    bool header_done = false;
    long long row_number = 0;

    // The row is reused: slots keep their strings' capacity from row to row,
    // and written[i] == row_serial marks the slots set in the current row.
    Row row{};
    std::vector<std::uint32_t> written{};
    std::uint32_t row_serial = 0;
    std::size_t length = 0;
    std::size_t next_column = 0;

    std::size_t column = 0;
    CellType type = CellType::Number;
    bool has_value = false;
    bool in_run = false;  // the <t> being read sits in a rich-text run
    std::string text_buffer{};

    Row empty_row{};

    void start(const xmlChar* localname, const xmlChar* uri, int count,
               const xmlChar** attributes) {
        if (ignored > 0) {
            ++ignored;
            return;
        }
        const bool is_main = main.matches(uri);
        const auto is = [&](const char* name) { return is_main && name_is(localname, name); };
        switch (where) {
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
                ignored = 1;
                return;
        }
    }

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
                end_row();
                where = Where::SheetData;
                return;
            case Where::Cell:
                end_cell();
                where = Where::Row;
                return;
            case Where::Value:
            case Where::Inline:
                where = Where::Cell;
                return;
            case Where::Run:
                where = Where::Inline;
                in_run = false;
                return;
            case Where::Text:
                // Back to <is> or to the run holding this <t>.
                where = in_run ? Where::Run : Where::Inline;
                return;
        }
    }

    void text(const char* chars, std::size_t size) {
        if (ignored == 0 && (where == Where::Value || where == Where::Text)) {
            text_buffer.append(chars, size);
        }
    }

    std::string cell_name() const { return column_letters(column) + std::to_string(row_number); }

    [[noreturn]] void fail(const std::string& what) const {
        throw Failure(what + " (planilha \"" + sheet_name + "\")");
    }

    void begin_row(int count, const xmlChar** attributes) {
        std::string_view r;
        long long number = row_number + 1;
        if (find_attribute(count, attributes, "r", r) && !parse_whole(trimmed(r), number)) {
            fail("número de linha inválido \"" + std::string(r) + "\"");
        }
        if (number < 1 || number > kMaxRows) {
            fail("número de linha fora dos limites (" + std::to_string(number) + ")");
        }
        if (number <= row_number) {
            fail("linha " + std::to_string(number) + " fora de ordem, depois da linha " +
                 std::to_string(row_number));
        }
        row_number = number;
        ++row_serial;
        length = 0;
        next_column = 0;
    }

    void begin_cell(int count, const xmlChar** attributes) {
        column = next_column;
        type = CellType::Number;
        for (int i = 0; i < count; ++i) {
            const xmlChar** a = attributes + 5 * i;
            const char* name = reinterpret_cast<const char*>(a[0]);
            if (a[2] != nullptr || name[0] == 0 || name[1] != 0) {
                continue;
            }
            const std::string_view value(reinterpret_cast<const char*>(a[3]),
                                         static_cast<std::size_t>(a[4] - a[3]));
            if (name[0] == 'r') {
                column = column_of(value);
                if (column >= kMaxColumns) {
                    fail("referência de célula inválida \"" + std::string(value) + "\"");
                }
            } else if (name[0] == 't') {
                bool known = false;
                type = cell_type_of(value, known);
                if (!known) {
                    fail("tipo de célula desconhecido \"" + std::string(value) + "\"");
                }
            }
        }
        if (column >= kMaxColumns) {
            fail("célula além da última coluna (XFD) na linha " + std::to_string(row_number));
        }
        next_column = column + 1;
        has_value = false;
        in_run = false;
        text_buffer.clear();
    }

    CellValue& slot() {
        if (column >= row.size()) {
            row.resize(column + 1);
        }
        if (column >= written.size()) {
            written.resize(column + 1, 0);
        }
        written[column] = row_serial;
        if (column + 1 > length) {
            length = column + 1;
        }
        std::optional<CellValue>& cell = row[column];
        if (!cell) {
            cell.emplace();
        }
        return *cell;
    }

    void end_cell() {
        if (!has_value) {
            // A cell written with no value (only a style, say) is an empty
            // cell and does not lengthen the row: formatting applied to whole
            // ranges would otherwise give every row a tail of empty cells.
            return;
        }
        if (type == CellType::Inline || type == CellType::Formula) {
            text_buffer.resize(unescape_xstring(text_buffer.data(), text_buffer.size()));
            set_text(slot(), CellValue::Kind::Text, text_buffer);
            return;
        }
        const std::string_view stored = trimmed(text_buffer);
        if (stored.empty()) {
            return;  // <v/>: nothing stored
        }
        switch (type) {
            case CellType::Number:
                if (!parse_number(stored, slot())) {
                    fail("valor numérico inválido \"" + std::string(stored) + "\" na célula " +
                         cell_name());
                }
                return;
            case CellType::Shared: {
                std::size_t index = 0;
                if (!parse_whole(stored, index) || index >= strings.size()) {
                    fail("a célula " + cell_name() + " usa o texto compartilhado de índice \"" +
                         std::string(stored) + "\", fora da tabela de textos compartilhados " +
                         "(tamanho " + std::to_string(strings.size()) + ")");
                }
                set_text(slot(), CellValue::Kind::Text, strings.at(index));
                return;
            }
            case CellType::Boolean: {
                const bool yes = stored == "1" || stored == "true";
                if (!yes && stored != "0" && stored != "false") {
                    fail("valor lógico inválido \"" + std::string(stored) + "\" na célula " +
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
            case CellType::Date:
                set_text(slot(), CellValue::Kind::Date, stored);
                return;
            case CellType::Inline:
            case CellType::Formula:
                return;
        }
    }

    void end_row() {
        const std::size_t kept = std::min(length, row.size());
        for (std::size_t i = 0; i < kept; ++i) {
            if (written[i] != row_serial) {
                row[i].reset();
            }
        }
        row.resize(length);
        if (row_number == 1) {
            header_done = true;
            on_header(row);
            return;
        }
        if (!header_done) {
            header_done = true;
            on_header(empty_row);
        }
        on_row(row);
    }
};

}  // namespace

void stream_sheet(const XlsxPackage& package, zip_int64_t index, const std::string& part,
                  const std::string& sheet_name, const SharedStrings& strings,
                  const std::function<void(const Row&)>& on_header,
                  const std::function<void(const Row&)>& on_row) {
    SheetHandler handler{sheet_name, strings, on_header, on_row};
    parse_xml_part(package, index, part, handler);
    if (!handler.header_done) {
        on_header(handler.empty_row);
    }
}

}  // namespace conferexml

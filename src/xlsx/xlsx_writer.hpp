#pragma once
// .xlsx workbooks with typed columns, written by libxlsxwriter: text that
// stays text (a CNPJ keeps its leading zero, a 44-digit key never becomes
// 4.4E+43), whole numbers, money from integer cents shown as "R$ 1.234,56",
// and real dates. Heading row bold and frozen, an autofilter over the table,
// columns as wide as their content. Rows go to disk as they are added
// (constant-memory mode), so a sheet of 100,000 rows costs no more memory
// than one of ten.
//
// The workbook is written beside the target under a hidden temporary name
// and renamed over it only by finish(): a failure at any point, or a writer
// dropped unfinished, leaves the target as it was and nothing else behind.
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/sys.hpp"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace conferexml {

enum class XlsxType {
    text,     // a string cell with the text format "@"
    integer,  // a number shown "#,##0"
    money,    // a number from cents shown "R$ #,##0.00"
    date,     // a date shown "dd/mm/yyyy"
};

struct XlsxColumn {
    std::string heading;
    XlsxType type = XlsxType::text;
};

struct XlsxMoney {
    long long cents = 0;
};

struct XlsxDate {
    int year = 0;  // 1900 to 9999
    int month = 0;
    int day = 0;
};

// One cell: its alternative must match its column's type (text:
// string_view, integer: long long, money: XlsxMoney, date: XlsxDate);
// std::monostate leaves the cell empty in any column.
using XlsxCell = std::variant<std::monostate, std::string_view, long long, XlsxMoney, XlsxDate>;

// Excel's own limits, heading row included.
inline constexpr long long kXlsxMaxRows = 1'048'576;
// No column grows wider than this many characters, however long its texts.
inline constexpr double kXlsxMaxColumnWidth = 60.0;

class XlsxWriter;

// One sheet of a workbook being written. Rows are kept in the order added.
class XlsxSheet {
  public:
    XlsxSheet(const XlsxSheet&) = delete;
    XlsxSheet& operator=(const XlsxSheet&) = delete;

    // One row of the table, a cell per column. A row with the wrong number
    // of cells, or a cell of another type than its column, is a programming
    // error (std::invalid_argument); a row past Excel's limit, or one
    // libxlsxwriter refuses, throws Failure.
    void add_row(std::span<const XlsxCell> cells);
    void add_row(std::initializer_list<XlsxCell> cells) {
        add_row(std::span<const XlsxCell>(cells.begin(), cells.size()));
    }
    // A bold line under the table, outside its autofilter (so sorting the
    // table leaves it in place). Any number of them, after the last row.
    void add_total_row(std::span<const XlsxCell> cells);
    void add_total_row(std::initializer_list<XlsxCell> cells) {
        add_total_row(std::span<const XlsxCell>(cells.begin(), cells.size()));
    }

    const std::string& name() const { return name_; }
    long long data_rows() const { return data_rows_; }

  private:
    friend class XlsxWriter;
    XlsxSheet(XlsxWriter& writer, lxw_worksheet* sheet, std::string name,
              std::vector<XlsxColumn> columns);
    void write_row(std::span<const XlsxCell> cells, bool total);
    void write_cell(int column, const XlsxCell& cell, bool total);
    void set_filter();
    void finish();

    XlsxWriter& writer_;
    lxw_worksheet* sheet_;
    std::string name_;
    std::vector<XlsxColumn> columns_;
    std::vector<double> widths_;  // widest content of each column, in characters
    long long data_rows_ = 0;
    long long total_rows_ = 0;
};

class XlsxWriter {
  public:
    // Starts a workbook that finish() will save as `target`. Throws Failure
    // when the temporary file cannot be created in the target's folder.
    explicit XlsxWriter(fs::path target);
    // Unfinished: everything written so far is dropped.
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // A new sheet with its heading row. Names follow Excel's rules (at most
    // 31 characters, none of []:*?/\, unique); Failure otherwise. The
    // reference lives as long as the writer.
    XlsxSheet& add_sheet(std::string_view name, std::vector<XlsxColumn> columns);

    // Completes the workbook and puts it in place of the target, replacing
    // any file there. Throws Failure with a Portuguese description; the
    // target is then untouched and the temporary file removed.
    void finish();

  private:
    friend class XlsxSheet;
    struct Formats {
        lxw_format* heading = nullptr;
        lxw_format* cell[2][4] = {};  // [bold][XlsxType]
    };
    void discard() noexcept;
    [[noreturn]] void fail(const std::string& message);

    fs::path target_;
    std::string temporary_;
    UniqueFd temporary_fd_;
    lxw_workbook* workbook_ = nullptr;
    Formats formats_;
    std::vector<std::unique_ptr<XlsxSheet>> sheets_;
    std::string text_;  // a cell's text, checked and NUL-terminated
    bool finished_ = false;
};

}  // namespace conferexml

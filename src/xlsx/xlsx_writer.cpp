/*
 * Writes a workbook through libxlsxwriter into a temporary file beside the target, and renames it
 * into place once it is complete. XlsxWriter owns the workbook, the formats and a text buffer that
 * its sheets share. Each XlsxSheet writes its heading when created, then takes data rows and after
 * them total rows, tracking the column widths as they pass. finish sets the widths, closes the
 * workbook and saves the file. Failures reported through fail discard the workbook and the
 * temporary file, after which further rows, sheets or a second finish are refused with
 * invalid_argument.
 */
#include "xlsx/xlsx_writer.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "sys/c_numeric.hpp"
#include "sys/failure.hpp"
#include "sys/format.hpp"
#include "sys/os_error.hpp"

namespace conferexml {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The number formats, as stored in the file. "R" is no format code, so it is
// quoted: Excel shows the quoted text as is and needs no repair.
constexpr const char* kMoneyFormat = "\"R$ \"#,##0.00";
constexpr const char* kIntegerFormat = "#,##0";
constexpr const char* kDateFormat = "dd/mm/yyyy";
// The text format: Excel keeps such a cell as typed, so a code with leading zeros is not turned
// into a number if edited.
constexpr const char* kTextFormat = "@";

// The result picks a column of formats_.cell, so the enumerators must follow the order of kFormats
// in the XlsxWriter constructor.
int type_index(XlsxType type) {
    return static_cast<int>(type);
}

// Length in characters of a UTF-8 text (continuation bytes not counted).
double text_width(std::string_view s) {
    // "ação" counts 4, though it takes 6 bytes. Bytes would make columns with accented text too
    // wide.
    double n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            n += 1;
        }
    }
    return n;
}

// Characters of a whole number written with thousands separators.
double grouped_width(long long value) {
    // Negated as unsigned because the lowest long long has no positive counterpart and negating it
    // directly would overflow.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    int digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    // For -1234567: 7 digits, 2 separators and 1 sign give 10.
    return digits + (digits - 1) / 3 + (value < 0 ? 1 : 0);
}

// Length of a UTF-8 sequence starting with `lead`, 0 when no sequence
// starts so.
int sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    // Continuation bytes, C0 and C1 (which could only start overlong forms) and everything from F5
    // up end here.
    return 0;
}

// Expects n readable bytes at p and a lead byte that sequence_length accepted with that same n;
// the caller checks both first.
bool valid_sequence(const unsigned char* p, int n) {
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return false;
        }
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if (n == 3 && ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0))) {
        return false;
    }
    if (n == 4 && ((p[0] == 0xF0 && p[1] < 0x90) || (p[0] == 0xF4 && p[1] >= 0x90))) {
        return false;
    }
    return true;
}

// `in` as valid UTF-8 without NUL, into `out`: file names on Linux are any
// bytes, and libxlsxwriter copies what it is given into the XML, where a
// stray byte makes the whole workbook unreadable.
void append_clean_utf8(std::string_view in, std::string& out) {
    // Appends without clearing, so callers that reuse a buffer empty it themselves.
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = p + in.size();
    while (p < end) {
        const int n = sequence_length(*p);
        // NUL is a valid one-byte sequence but goes to the replacement branch: the text is handed
        // over as a C string and would end there.
        if (n == 1 && *p != 0) {
            out.push_back(static_cast<char>(*p));
            ++p;
        } else if (n > 1 && end - p >= n && valid_sequence(p, n)) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
            p += n;
        } else {
            out += kReplacement;
            // Skips one byte only, so that a good character after a broken one survives: E2 82 41
            // gives two replacements and then "A".
            ++p;
        }
    }
}

bool valid_date(const XlsxDate& d) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked here before it is used as an index into kDays.
    if (d.year < 1900 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) {
        return false;
    }
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    // The table holds 29 for February and other years are cut to 28. 1900 is not a leap year by
    // this rule, so 29/02/1900 is refused although Excel itself accepts it.
    return d.day <= (d.month == 2 && !leap ? 28 : kDays[d.month - 1]);
}

std::string library_error_text(lxw_error error) {
    switch (error) {
        case LXW_ERROR_MEMORY_MALLOC_FAILED:
            return "memória insuficiente";
        case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
            return "um texto passa de 32.767 caracteres, o limite do Excel";
        case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
            return "linha ou coluna fora dos limites do Excel";
        // Codes without a text of their own are shown by number, so that the message can still be
        // looked up.
        default:
            return "erro " + std::to_string(static_cast<int>(error)) +
                   " da biblioteca de planilhas";
    }
}

}  // namespace

// ---- XlsxSheet -------------------------------------------------------------

XlsxSheet::XlsxSheet(XlsxWriter& writer, lxw_worksheet* sheet, std::string name,
                     std::vector<XlsxColumn> columns)
    : writer_(writer), sheet_(sheet), name_(std::move(name)), columns_(std::move(columns)) {
    widths_.reserve(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
        // Room for the filter's button beside the heading.
        widths_.push_back(text_width(columns_[c].heading) + 3);
        // The buffer belongs to the writer and is reused for headings and text cells alike;
        // whatever the last one left must be cleared first.
        writer_.text_.clear();
        append_clean_utf8(columns_[c].heading, writer_.text_);
        // The heading takes row 0, which is why data rows start at 1 in write_row and write_cell.
        const lxw_error error = worksheet_write_string(
            sheet_, 0, static_cast<lxw_col_t>(c), writer_.text_.c_str(), writer_.formats_.heading);
        if (error != LXW_NO_ERROR) {
            writer_.fail("não foi possível escrever na planilha " + name_ + ": " +
                         library_error_text(error));
        }
    }
}

void XlsxSheet::add_row(std::span<const XlsxCell> cells) {
    // Rows are placed by count, and the filter was fixed at the last data row when the first total
    // came. A later data row would fall outside it, below the totals.
    if (total_rows_ > 0) {
        throw std::invalid_argument("xlsx: a table row after the total rows");
    }
    write_row(cells, false);
    // Counted after the write, since write_cell derives the row number from the counts. A row that
    // throws does not move the position.
    ++data_rows_;
}

void XlsxSheet::add_total_row(std::span<const XlsxCell> cells) {
    // The first total row closes the data: the filter range is taken from data_rows_ as it stands
    // now.
    if (total_rows_ == 0) {
        set_filter();
    }
    write_row(cells, true);
    ++total_rows_;
}

void XlsxSheet::write_row(std::span<const XlsxCell> cells, bool total) {
    // Once the workbook is closed or discarded, sheet_ points to freed memory, so this test has to
    // come before any use of it.
    if (writer_.workbook_ == nullptr) {
        throw std::invalid_argument("xlsx: a row for a workbook already finished or failed");
    }
    // Cells are matched to columns by position alone; an empty one must still be passed, as
    // std::monostate.
    if (cells.size() != columns_.size()) {
        throw std::invalid_argument("xlsx: row with " + std::to_string(cells.size()) +
                                    " cells in a sheet of " + std::to_string(columns_.size()) +
                                    " columns");
    }
    // The sum is the zero-based number of the row about to be written, heading included, so it
    // must stay below the limit.
    if (1 + data_rows_ + total_rows_ >= kXlsxMaxRows) {
        writer_.fail("a planilha " + name_ + " passa do limite de " + format_integer(kXlsxMaxRows) +
                     " linhas do Excel");
    }
    // A new row writes out the one before it, numbers included.
    const CNumericLocale numbers;
    for (size_t c = 0; c < cells.size(); ++c) {
        write_cell(static_cast<int>(c), cells[c], total);
    }
}

void XlsxSheet::write_cell(int column, const XlsxCell& cell, bool total) {
    const XlsxType type = columns_[static_cast<size_t>(column)].type;
    const auto row = static_cast<lxw_row_t>(1 + data_rows_ + total_rows_);
    const auto col = static_cast<lxw_col_t>(column);
    // Total rows use the bold variant of the column's format.
    lxw_format* format = writer_.formats_.cell[total ? 1 : 0][type_index(type)];
    double& width = widths_[static_cast<size_t>(column)];
    lxw_error error = LXW_NO_ERROR;
    // An empty cell is accepted in any column and nothing is written for it, not even a format.
    if (std::holds_alternative<std::monostate>(cell)) {
        return;
    }
    // A wrong type is a mistake in the calling code, so it throws invalid_argument directly and,
    // unlike fail, leaves the workbook open.
    auto mismatch = [&] {
        throw std::invalid_argument("xlsx: cell of another type in column " +
                                    std::to_string(column) + " of " + name_);
    };
    switch (type) {
        case XlsxType::text: {
            const auto* text = std::get_if<std::string_view>(&cell);
            if (text == nullptr) {
                mismatch();
            }
            writer_.text_.clear();
            append_clean_utf8(*text, writer_.text_);
            // Measured after cleaning, because that is the text that will be shown.
            width = std::max(width, text_width(writer_.text_));
            error = worksheet_write_string(sheet_, row, col, writer_.text_.c_str(), format);
            break;
        }
        case XlsxType::integer: {
            const auto* value = std::get_if<long long>(&cell);
            if (value == nullptr) {
                mismatch();
            }
            width = std::max(width, grouped_width(*value));
            error = worksheet_write_number(sheet_, row, col, static_cast<double>(*value), format);
            break;
        }
        // The width for 123456 cents is 3 + 5 + 3 = 11, the length of "R$ 1.234,56". For -50 cents
        // the division gives 0 and the sign is lost, so 1 is added back: 3 + 1 + 3 + 1 = 8, as in
        // "-R$ 0,50".
        case XlsxType::money: {
            const auto* value = std::get_if<XlsxMoney>(&cell);
            if (value == nullptr) {
                mismatch();
            }
            // "R$ " + the reais grouped + ",00".
            width = std::max(width, 3 + grouped_width(value->cents / 100) + 3 +
                                        (value->cents < 0 && value->cents > -100 ? 1 : 0));
            // The double nearest to the exact value: shown and summed by the
            // spreadsheet as the cents it was given.
            error = worksheet_write_number(sheet_, row, col,
                                           static_cast<double>(value->cents) / 100.0, format);
            break;
        }
        case XlsxType::date: {
            const auto* value = std::get_if<XlsxDate>(&cell);
            if (value == nullptr) {
                mismatch();
            }
            // Checked here so that an impossible day, such as 31/04, is reported with its column
            // and never becomes some other date.
            if (!valid_date(*value)) {
                throw std::invalid_argument("xlsx: no such date in column " +
                                            std::to_string(column) + " of " + name_);
            }
            // A date shown as dd/mm/yyyy always takes 10 characters.
            width = std::max(width, 10.0);
            lxw_datetime datetime{value->year, value->month, value->day, 0, 0, 0.0};
            error = worksheet_write_datetime(sheet_, row, col, &datetime, format);
            break;
        }
    }
    if (error != LXW_NO_ERROR) {
        writer_.fail("não foi possível escrever na planilha " + name_ + ": " +
                     library_error_text(error));
    }
}

// In constant-memory mode libxlsxwriter takes a range only while its last
// row is still being written: the filter is set before the total lines.
void XlsxSheet::set_filter() {
    // add_total_row calls this before write_row has set its own numeric locale, so one is set
    // here. The filter runs from the heading to the last data row: with 5 data rows, rows 0 to 5.
    // The column count cannot be 0, because add_sheet refuses that.
    const CNumericLocale numbers;
    const lxw_error error = worksheet_autofilter(sheet_, 0, 0, static_cast<lxw_row_t>(data_rows_),
                                                 static_cast<lxw_col_t>(columns_.size() - 1));
    if (error != LXW_NO_ERROR) {
        writer_.fail("não foi possível escrever na planilha " + name_ + ": " +
                     library_error_text(error));
    }
}

void XlsxSheet::finish() {
    // With total rows the filter was already set before the first of them; without any, this is
    // the last chance.
    if (total_rows_ == 0) {
        set_filter();
    }
    // Keeps the heading row in view while the rest scrolls.
    worksheet_freeze_panes(sheet_, 1, 0);
    for (size_t c = 0; c < columns_.size(); ++c) {
        // The widths are known only now that all rows have passed. A date column headed "Data"
        // gets max(4 + 3, 10) + 2 = 12; very long texts are held at the limit.
        const double width = std::min(widths_[c] + 2, kXlsxMaxColumnWidth);
        worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width,
                             nullptr);
    }
}

// ---- XlsxWriter ------------------------------------------------------------

XlsxWriter::XlsxWriter(fs::path target) : target_(std::move(target)) {
    // The temporary file goes in the target's own folder because a rename works only within one
    // file system. A bare file name has no parent path, hence ".".
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    temporary_ = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    temporary_fd_ = create_unique_file(temporary_);
    if (!temporary_fd_) {
        throw Failure("não foi possível criar o arquivo em " + folder.string() + ": " +
                      os_error_text(errno));
    }
    // The library opens the file again by name, through the C library (both
    // names are copied by the library).
    const std::string library_name = c_library_name(temporary_);
    if (library_name.empty()) {
        // A constructor that throws never gets its destructor run, so the temporary file has to be
        // removed by hand here and below.
        discard();
        throw Failure("não foi possível criar o arquivo em " + folder.string() +
                      ": o nome da pasta ou do arquivo tem caracteres que a gravação de "
                      "planilhas não aceita no Windows; escolha outro nome ou outra pasta");
    }
    // Rows go to a temporary file per sheet as they come; only the current
    // row is held in memory.
    std::string temporary_folder = library_temporary_folder(folder);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // A null folder leaves the choice of place to the library.
    options.tmpdir = temporary_folder.empty() ? nullptr : temporary_folder.data();
    workbook_ = workbook_new_opt(library_name.c_str(), &options);
    if (workbook_ == nullptr) {
        discard();
        throw Failure("não foi possível iniciar a planilha " + target_.string() +
                      ": memória insuficiente");
    }
    // Formats belong to the workbook and are freed with it. They are made once and shared by all
    // sheets, as a format per cell would swell the file.
    formats_.heading = workbook_add_format(workbook_);
    format_set_bold(formats_.heading);
    format_set_num_format(formats_.heading, kTextFormat);
    // In the order of XlsxType, since type_index is used directly as the position.
    static constexpr const char* kFormats[4] = {kTextFormat, kIntegerFormat, kMoneyFormat,
                                                kDateFormat};
    // Eight formats in all: the four types in plain form for data rows, then in bold for total
    // rows.
    for (int bold = 0; bold < 2; ++bold) {
        for (int type = 0; type < 4; ++type) {
            lxw_format* format = workbook_add_format(workbook_);
            format_set_num_format(format, kFormats[type]);
            if (bold != 0) {
                format_set_bold(format);
            }
            formats_.cell[bold][type] = format;
        }
    }
}

XlsxWriter::~XlsxWriter() {
    // A writer dropped before finish succeeded leaves no file behind. After success there is
    // nothing to undo.
    if (!finished_) {
        discard();
    }
}

XlsxSheet& XlsxWriter::add_sheet(std::string_view name, std::vector<XlsxColumn> columns) {
    if (workbook_ == nullptr) {
        throw std::invalid_argument("xlsx: a sheet for a workbook already finished or failed");
    }
    // set_filter computes the last column as the count minus one, which needs at least one.
    if (columns.empty()) {
        throw std::invalid_argument("xlsx: a sheet without columns");
    }
    // A string_view need not end in NUL, and the library takes C strings.
    const std::string sheet_name(name);
    // The library refuses names that are too long, hold forbidden characters or repeat an earlier
    // sheet's name. Such a name ends the whole workbook.
    const lxw_error problem = workbook_validate_sheet_name(workbook_, sheet_name.c_str());
    if (problem != LXW_NO_ERROR) {
        fail("nome de planilha inválido: \"" + sheet_name + "\"");
    }
    errno = 0;
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, sheet_name.c_str());
    if (sheet == nullptr) {
        // Saved before the message is built, since that work may change errno. Zeroing it before
        // the call lets 0 mean that no system error is known.
        const int error = errno;
        fail("não foi possível criar um arquivo temporário para a planilha " + sheet_name +
             (error != 0 ? ": " + os_error_text(error) : std::string()));
    }
    // Stays in force while the XlsxSheet constructor writes the heading row.
    const CNumericLocale numbers;
    // Held by pointer so that the reference returned stays valid when later sheets make the vector
    // grow.
    sheets_.push_back(
        std::unique_ptr<XlsxSheet>(new XlsxSheet(*this, sheet, sheet_name, std::move(columns))));
    return *sheets_.back();
}

void XlsxWriter::finish() {
    if (workbook_ == nullptr) {
        throw std::invalid_argument("xlsx: finish on a workbook already finished or failed");
    }
    lxw_error error = LXW_NO_ERROR;
    int os_error = 0;
    {
        // libxlsxwriter writes numbers and widths with printf.
        const CNumericLocale numbers;
        // Filters and widths must be set before workbook_close, which writes the sheets out and
        // frees them.
        for (auto& sheet : sheets_) {
            sheet->finish();
        }
        errno = 0;
        error = workbook_close(workbook_);
        // Taken at once, before any other call can overwrite it.
        os_error = errno;
        workbook_ = nullptr;  // freed by workbook_close, whatever it returned
    }
    if (error != LXW_NO_ERROR) {
        std::string cause;
        switch (error) {
            case LXW_ERROR_CREATING_XLSX_FILE:
            case LXW_ERROR_CREATING_TMPFILE:
            case LXW_ERROR_READING_TMPFILE:
            case LXW_ERROR_ZIP_FILE_OPERATION:
            case LXW_ERROR_ZIP_PARAMETER_ERROR:
            case LXW_ERROR_ZIP_BAD_ZIP_FILE:
            case LXW_ERROR_ZIP_INTERNAL_ERROR:
            case LXW_ERROR_ZIP_FILE_ADD:
            case LXW_ERROR_ZIP_CLOSE:
                // For file and compression errors the system's reason, such as a full disk, tells
                // the user more than the library's code.
                cause = os_error != 0 ? os_error_text(os_error) : "erro ao compactar a planilha";
                break;
            default:
                cause = library_error_text(error);
        }
        // workbook_ is already null, so fail only removes the temporary file and does not free the
        // workbook twice.
        fail("não foi possível gravar " + target_.string() + ": " + cause);
    }
    // The temporary file is private; a saved workbook is an ordinary file.
    set_permissions(temporary_fd_.get(), 0644);
    // The data must reach the disk before the rename; otherwise a power cut could leave the
    // target's name on an incomplete file.
    if (const int sync_error = sync_file(temporary_fd_.get())) {
        fail("não foi possível gravar " + target_.string() + ": " + os_error_text(sync_error));
    }
    // Some file systems report a failed write only on close, so the result is checked while the
    // target is still untouched.
    if (const int close_error = temporary_fd_.close_checked()) {
        fail("não foi possível gravar " + target_.string() + ": " + os_error_text(close_error));
    }
    // Until this step an existing target keeps its old content, whatever failed before.
    if (const int rename_error = rename_file(temporary_, target_)) {
        fail("não foi possível salvar " + target_.string() + ": " + os_error_text(rename_error));
    }
    // Set last, so that a failure at any earlier step is still cleaned up.
    finished_ = true;
}

// Never returns normally, and callers rely on that. The workbook is gone by the time the exception
// leaves, so neither the writer nor its sheets can be used to go on.
void XlsxWriter::fail(const std::string& message) {
    discard();
    throw Failure(message);
}

// May run twice, from fail and then from the destructor: both parts clear what they release, so
// the second call does nothing.
void XlsxWriter::discard() noexcept {
    if (workbook_ != nullptr) {
        // libxlsxwriter closes a sheet's row file only when it writes the
        // workbook; an abandoned one must be closed here or it stays open.
        for (auto& sheet : sheets_) {
            if (sheet->sheet_->optimize_tmpfile != nullptr) {
                std::fclose(sheet->sheet_->optimize_tmpfile);
                sheet->sheet_->optimize_tmpfile = nullptr;
                sheet->sheet_->file = nullptr;
            }
        }
        // Frees the worksheets too, which is why their row files are closed first. The sheets'
        // pointers are dead from here on, and the null workbook_ is what write_row checks.
        lxw_workbook_free(workbook_);
        workbook_ = nullptr;
    }
    if (!temporary_.empty()) {
        // The descriptor is closed before the removal, as Windows does not normally delete a file
        // that is still open.
        temporary_fd_.reset();
        remove_file(temporary_);
        temporary_.clear();
    }
}

}  // namespace conferexml

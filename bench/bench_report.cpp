// The month's report by hand:
//
//   bench_report xlsx [ROWS] [REPS] [DIR]  the Notas sheet of ROWS notes (100000) written
//                                          by xlsx_writer against libxlsxwriter alone
//                                          with the same cells; medians, ratio, peak memory
//   bench_report generate DIR FILES        a note tree (the corpus of bench_audit)
//   bench_report tree DIR [REPS]           report_notes against the totals scan, and
//                                          against reading every file whole with no
//                                          handler work (the report must reach the
//                                          protocol at the end; the totals stop at vNF)
//
// Rows are made from their index as they are written, on both sides, so the
// peak memory is the writers' own.
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_measure.hpp"
#include "note_corpus.hpp"
#include "notes/discovery.hpp"
#include "report/report_scan.hpp"
#include "tasks/ordered_pool.hpp"
#include "totals/totals.hpp"
#include "xlsx/xlsx_writer.hpp"
#include "xml/xml_file_reader.hpp"

using namespace conferexml;
using namespace conferexml::bench;
namespace fs = conferexml::fs;

namespace {

// The cells of note row `i`, as the report's Notas sheet has them.
struct Row {
    // The text cells are passed on as views or C strings into these members, so a Row must stay
    // unchanged until the row it describes has been handed over.
    std::string key, issuer, number, path;
    XlsxDate date;
    // Centavos as a whole number. The writer takes it as it is, while the library side divides it
    // by 100.
    long long cents = 0;

    // Depends on i alone, so both writers get identical cells without a stored table. Row 1 has
    // number 2, issuer 12345678000195, day 2 and 1999 + 7919 = 9918 cents, that is 99.18.
    void make(long long i) {
        const std::string n = std::to_string(i + 1);
        // Every seventh issuer starts with a zero, which survives only if the cell is kept as
        // text.
        issuer = i % 7 == 0 ? "01234567000189" : "12345678000195";
        number = n;
        // The parts add up to 44 digits: 6 + 14 + 5 + 9 + 1 + 8 + 1. The padding needs a number of
        // at most nine digits, because 9 - n.size() is unsigned and a longer one would wrap to a
        // huge length. The eight-digit part stays between 10000000 and 99999998.
        key = "352611" + issuer + "55001" + std::string(9 - n.size(), '0') + n + "1" +
              std::to_string(10000000 + i % 89999999) + std::to_string(i % 10);
        path = "/home/contador/notas/2026-11/serie1/NFe" + key + "-procNFe.xml";
        // Days run from 1 to 30, all of which exist in November.
        date = {2026, 11, 1 + static_cast<int>(i % 30)};
        // Values stay between 1999 and 501998 cents. Row 100 gives 791900 % 500000 + 1999 =
        // 293899.
        cents = 1999 + (i * 7919) % 500000;
    }
};

// The order is a contract: add_row lists its cells in this order, and write_with_library uses the
// positions 0 to 8 as column numbers. Both sides take their headings from here, so a new column
// has to be added in all three places.
const std::vector<XlsxColumn> kNoteColumns = {
    {"Chave", XlsxType::text},    {"Emitente", XlsxType::text},     {"Modelo", XlsxType::text},
    {"Série", XlsxType::text},    {"Número", XlsxType::text},       {"Emissão", XlsxType::date},
    {"Situação", XlsxType::text}, {"Valor (vNF)", XlsxType::money}, {"Arquivo", XlsxType::text}};

// The whole life of the writer lies inside this function, so a timing of it covers opening the
// file, all rows and the finishing work.
void write_with_writer(const fs::path& file, long long rows) {
    XlsxWriter writer(file);
    XlsxSheet& sheet = writer.add_sheet("Notas", kNoteColumns);
    // One Row serves all rows, which lets its strings reuse their buffers and keeps the memory of
    // making rows flat.
    Row r;
    for (long long i = 0; i < rows; ++i) {
        r.make(i);
        sheet.add_row({std::string_view(r.key), std::string_view(r.issuer), std::string_view("55"),
                       std::string_view("1"), std::string_view(r.number), r.date,
                       std::string_view("Autorizada"), XlsxMoney{r.cents},
                       std::string_view(r.path)});
    }
    // Belongs to the measured work, as workbook_close does on the library side.
    writer.finish();
}

// The floor: libxlsxwriter alone, constant memory, the same cells and
// formats, straight to the file.
void write_with_library(const fs::path& file, long long rows) {
    // The braces zero the options that are not set here, which leaves them at the library's
    // defaults.
    lxw_workbook_options options{};
    // In this mode the library keeps only the current row in memory, so rows must be written in
    // ascending order; a cell for an earlier row would be lost.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Notas");
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* text = workbook_add_format(book);
    format_set_num_format(text, "@");
    lxw_format* money = workbook_add_format(book);
    format_set_num_format(money, "\"R$ \"#,##0.00");
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "dd/mm/yyyy");
    // The headings take row 0 and must come before the data because of the row order.
    for (std::size_t c = 0; c < kNoteColumns.size(); ++c) {
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), kNoteColumns[c].heading.c_str(),
                               bold);
    }
    Row r;
    for (long long i = 0; i < rows; ++i) {
        r.make(i);
        // Shifted by one for the heading row: note 0 goes to sheet row 1.
        const auto row = static_cast<lxw_row_t>(i + 1);
        worksheet_write_string(sheet, row, 0, r.key.c_str(), text);
        worksheet_write_string(sheet, row, 1, r.issuer.c_str(), text);
        worksheet_write_string(sheet, row, 2, "55", text);
        worksheet_write_string(sheet, row, 3, "1", text);
        worksheet_write_string(sheet, row, 4, r.number.c_str(), text);
        lxw_datetime d{r.date.year, r.date.month, r.date.day, 0, 0, 0.0};
        worksheet_write_datetime(sheet, row, 5, &d, date);
        worksheet_write_string(sheet, row, 6, "Autorizada", text);
        // The sheet stores a floating-point number and the format adds the currency, so 1999 cents
        // are written as 19.99.
        worksheet_write_number(sheet, row, 7, static_cast<double>(r.cents) / 100.0, money);
        worksheet_write_string(sheet, row, 8, r.path.c_str(), text);
    }
    // The range includes the heading row and ends at the last note: 100 notes occupy rows 1 to
    // 100, and 8 is the last column.
    worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows), 8);
    worksheet_freeze_panes(sheet, 1, 0);
    // Closing assembles the file and frees the workbook with its sheet and formats, so none of
    // those pointers may be used afterwards. A failure ends the process, since a time for an
    // incomplete file would spoil the medians.
    if (workbook_close(book) != LXW_NO_ERROR) {
        std::fprintf(stderr, "libxlsxwriter failed\n");
        std::exit(1);
    }
}

int run_xlsx(long long rows, int reps, const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path ours = dir / "bench_report_writer.xlsx";
    const fs::path floor = dir / "bench_report_library.xlsx";
    // A tenth of the rows first: the peak after it against the peak after
    // the full runs shows whether memory grows with the rows.
    write_with_writer(ours, rows / 10);
    // Both writers run small before the peak is read. The peak belongs to the process and never
    // falls, so a full run placed earlier would hide the small figure.
    write_with_library(floor, rows / 10);
    const double small_peak = peak_rss_mib();
    std::vector<double> t_ours, t_floor, ratios;
    for (int r = 0; r < reps; ++r) {
        double a = 0.0, b = 0.0;
        // The order swaps each round so that neither side always profits from running second.
        if (r % 2 == 0) {
            a = seconds([&] { write_with_writer(ours, rows); });
            b = seconds([&] { write_with_library(floor, rows); });
        } else {
            b = seconds([&] { write_with_library(floor, rows); });
            a = seconds([&] { write_with_writer(ours, rows); });
        }
        t_ours.push_back(a);
        t_floor.push_back(b);
        // The two times of one round are paired before the median is taken. With times 2, 3, 10
        // against 1, 3, 4 the ratios are 2, 1, 2.5 and their median is 2, whereas the medians 3
        // and 3 would give 1.
        ratios.push_back(a / b);
    }
    const double n = static_cast<double>(rows);
    std::printf("%lld rows x 9 columns, %d rounds\n", rows, reps);
    std::printf("%-22s median %7.3f s  %9.0f rows/s  %6.1f MiB file\n", "xlsx_writer",
                median(t_ours), n / median(t_ours),
                static_cast<double>(fs::file_size(ours)) / (1024.0 * 1024.0));
    std::printf("%-22s median %7.3f s  %9.0f rows/s  %6.1f MiB file\n", "libxlsxwriter alone",
                median(t_floor), n / median(t_floor),
                static_cast<double>(fs::file_size(floor)) / (1024.0 * 1024.0));
    std::printf("ratio writer / library, median of %d rounds: %.2f   (target: writer < 3 s)\n",
                reps, median(ratios));
    // The second figure covers both writers together, because they share one process.
    std::printf("peak RSS: %.1f MiB after %lld rows, %.1f MiB after %lld rows\n", small_peak,
                rows / 10, peak_rss_mib(), rows);
    return 0;
}

// Every file read whole through the shared reader, on the same pool, with
// handlers that do nothing: what reading all the bytes costs.
std::size_t read_whole_files(const std::vector<fs::path>& files) {
    std::size_t failed = 0;
    for_each_in_order<bool>(
        files.size(),
        [&files](std::size_t i) {
            // Each thread keeps one reader and reuses it from file to file, so setting up a reader
            // is not paid for on every file.
            thread_local XmlFileReader reader;
            XmlFileHandler handler;
            handler.start_over = [](void*) {};
            handler.start = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int,
                               const xmlChar**, int, const xmlChar**) {};
            handler.end = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
            handler.characters = [](void*, const xmlChar*, int) {};
            try {
                reader.read(files[i], handler);
            } catch (const Failure&) {
                // A file that cannot be read becomes a false result and is counted, so malformed
                // notes do not stop the pass.
                return false;
            }
            return true;
        },
        [&failed](std::size_t, bool ok) { failed += ok ? 0 : 1; });
    return failed;
}

int run_tree(const fs::path& dir, int reps) {
    std::vector<double> t_totals, t_report, t_whole, ratios, whole_ratios;
    // Listed once and outside the timing, so the time for whole files contains no directory walk,
    // while the other two jobs start from the directory.
    const std::vector<fs::path> files = discover_note_files(dir, DiscoveryMode::whole_tree);
    // Warm the page cache; log lines (the corpus's malformed files) go to a
    // file nobody reads.
    std::fflush(stdout);
    // Keeps the real standard output reachable while descriptor 1 points to /dev/null. The flush
    // before it sends earlier text to the right place.
    const int saved = dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    sum_vnf_totals(dir);
    // Lives outside the loop because the counts printed at the end come from the last round's
    // report.
    ReportResult last;
    for (int r = 0; r < reps; ++r) {
        double totals = 0.0, report = 0.0;
        if (r % 2 == 0) {
            totals = seconds([&] { sum_vnf_totals(dir); });
            report = seconds([&] { last = report_notes(dir); });
        } else {
            report = seconds([&] { last = report_notes(dir); });
            totals = seconds([&] { sum_vnf_totals(dir); });
        }
        const double whole = seconds([&] { read_whole_files(files); });
        t_totals.push_back(totals);
        t_report.push_back(report);
        t_whole.push_back(whole);
        ratios.push_back(report / totals);
        whole_ratios.push_back(report / whole);
    }
    // Text still in the buffer must go to /dev/null, so the flush has to come before descriptor 1
    // is restored.
    std::fflush(stdout);
    dup2(saved, 1);
    // Failed files were read too, so they count towards the rate. The same number is used for all
    // three jobs.
    const double n = static_cast<double>(last.notes.size() + last.failed.size());
    std::printf("%-16s median %7.3f s  %9.0f files/s\n", "sum_vnf_totals", median(t_totals),
                n / median(t_totals));
    std::printf("%-16s median %7.3f s  %9.0f files/s\n", "whole files read", median(t_whole),
                n / median(t_whole));
    std::printf("%-16s median %7.3f s  %9.0f files/s\n", "report_notes", median(t_report),
                n / median(t_report));
    std::printf("ratio report / totals, median of %d rounds: %.2f   (target <= 1.5)\n", reps,
                median(ratios));
    std::printf("ratio report / whole files read, median of %d rounds: %.2f\n", reps,
                median(whole_ratios));
    std::printf("%zu notes, %zu summary rows, %zu failed; peak RSS %.1f MiB\n", last.notes.size(),
                last.summary.size(), last.failed.size(), peak_rss_mib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "xlsx") {
        const long long rows = argc >= 3 ? std::atoll(argv[2]) : 100000;
        const int reps = argc >= 4 ? std::atoi(argv[3]) : 5;
        const fs::path dir =
            argc >= 5 ? fs::path(argv[4]) : fs::temp_directory_path() / "conferexml-bench";
        return run_xlsx(rows, reps, dir);
    }
    if (mode == "generate" && argc >= 4) {
        CorpusShape shape;
        shape.files = std::strtoul(argv[3], nullptr, 10);
        // One folder for every 2000 files, but at least two: 100000 files give 50 folders, and
        // 3000 give 2.
        shape.series_folders = std::max<size_t>(2, shape.files / 2000);
        const auto written = write_corpus(argv[2], shape);
        std::printf("%zu notes written under %s\n", written.size(), argv[2]);
        return 0;
    }
    if (mode == "tree" && argc >= 3) {
        return run_tree(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
    }
    std::fprintf(stderr,
                 "usage: bench_report xlsx [ROWS] [REPS] [DIR] | generate DIR FILES | "
                 "tree DIR [REPS]\n");
    // Also reached when generate or tree lacks its arguments, since their conditions check the
    // count as well.
    return 2;
}

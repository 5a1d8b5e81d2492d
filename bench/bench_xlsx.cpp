// The .xlsx reader against its floors, on a generated sheet of 1,000,000 rows
// x 10 columns (numbers and shared strings, as a report looks):
//   (1) the sheet member decompressed alone,
//   (2) the same bytes through a libxml2 push parser with no handlers,
//   (3) read_active_sheet delivering column B as it reads by default: the
//       plain XML reader parsing while a second thread inflates the sheet,
//   (4) the same with libxml2 parsing, in one pass.
// Medians of several runs, rows/s, MB/s of sheet XML, the ratio of (3) to (1)
// round by round, the load average, and the peak memory of each read in a
// child process of its own.
//
//   bench_xlsx [--file PATH] [--rows N] [--runs K]
// An existing --file is reused; otherwise it is generated there (kept).
#include <libxml/parser.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include "bench_measure.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sys/format.hpp"
#include "xlsx/xlsx_reader.hpp"
#include "xlsx/xlsx_sheet.hpp"

namespace fs = conferexml::fs;
using conferexml::format_fixed;
using conferexml::bench::median;
using conferexml::bench::peak_rss_mib;

namespace {

// Shared strings 0 to 4999 are the texts the data rows point at; the ten column titles follow at
// 5000 to 5009. The cells, the string table and its uniqueCount all derive from this number, so
// they stay in step when it changes.
constexpr int kDistinctStrings = 5000;
// Both floors read in pieces of this size, so what separates them is the parsing and not the read
// pattern. A piece also has to fit the int length that libxml2 takes.
constexpr std::size_t kChunk = 64 * 1024;
const char* kSheetMember = "xl/worksheets/sheet1.xml";

// The 32 bytes hold the longest long long, 20 characters with its sign, so the conversion cannot
// run out of room. to_chars writes no terminator, hence the append up to the end pointer it
// returns.
void append_number(std::string& out, long long value) {
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void append_number(std::string& out, double value) {
    char buf[64];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

std::string column_ref(char column, long long row) {
    std::string ref(1, column);
    append_number(ref, row);
    return ref;
}

// attrs is pasted in right after the closing quote of r, so it must be empty or begin with a
// space. With t="s" the value is an index into the string table, not a number to show.
void cell(std::string& out, char column, long long row, const char* attrs, long long value) {
    out += "<c r=\"" + column_ref(column, row) + "\"" + attrs + "><v>";
    append_number(out, value);
    out += "</v></c>";
}

// The type of value picks the overload. A plain int converts equally well to long long and to
// double, which is ambiguous, so callers cast it first.
void cell(std::string& out, char column, long long row, const char* attrs, double value) {
    out += "<c r=\"" + column_ref(column, row) + "\"" + attrs + "><v>";
    append_number(out, value);
    out += "</v></c>";
}

// Writes the workbook; runs in a child process so that its memory never
// counts in the measured peak.
void generate(const fs::path& file, long long rows) {
    // The sheet goes to a file beside the workbook first, so its XML never has to be held in
    // memory as a whole.
    const fs::path sheet_file = file.string() + ".sheet.xml";
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before
        // libzip reads it back.
        std::ofstream sheet(sheet_file, std::ios::binary | std::ios::trunc);
        sheet << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                 "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                 "<dimension ref=\"A1:J"
              << rows << "\"/><sheetData>";
        std::string out;
        out += "<row r=\"1\" spans=\"1:10\">";
        for (char c = 'A'; c <= 'J'; ++c) {
            // Titles sit behind the data texts in the string table: column C gets index 5002.
            cell(out, c, 1, " t=\"s\"", static_cast<long long>(kDistinctStrings + (c - 'A')));
        }
        out += "</row>";
        // The header counts as row 1, so `rows` yields rows - 1 data rows.
        for (long long r = 2; r <= rows; ++r) {
            out += "<row r=\"";
            append_number(out, r);
            out += "\" spans=\"1:10\">";
            cell(out, 'A', r, "", r - 1);
            cell(out, 'B', r, " t=\"s\"", r % kDistinctStrings);
            cell(out, 'C', r, " s=\"1\"", static_cast<double>(r % 100000) * 1.37 + 0.01);
            cell(out, 'D', r, " t=\"s\"", (r * 7) % kDistinctStrings);
            cell(out, 'E', r, " s=\"2\"", 45000 + r % 365);
            cell(out, 'F', r, " s=\"1\"", static_cast<double>(r % 997) / 8.0);
            cell(out, 'G', r, " t=\"s\"", (r * 13) % kDistinctStrings);
            cell(out, 'H', r, "", 100000 + r);
            cell(out, 'I', r, " t=\"s\"", (r * 31) % kDistinctStrings);
            // Thirds give long decimals, such as -0.6666666666666666 in row 2, so the sheet holds
            // long numbers next to short ones.
            cell(out, 'J', r, " s=\"1\"", -static_cast<double>(r % 5000) / 3.0);
            out += "</row>";
            // Rows are gathered to about 1 MiB for each write. clear() normally keeps the string's
            // capacity, so the next batch does not have to grow it again.
            if (out.size() > (1 << 20)) {
                sheet << out;
                out.clear();
            }
        }
        sheet << out << "</sheetData></worksheet>";
    }

    // These strings back the archive's buffer sources without a copy, so the vector must stay
    // alive and unchanged until zip_close returns.
    std::vector<std::pair<std::string, std::string>> parts;
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    parts.emplace_back(
        "[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats."
        "org/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
        "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+"
        "xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override PartName="
        "\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-"
        "officedocument.spreadsheetml.sharedStrings+xml\"/><Override PartName=\"/xl/"
        "styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
        "spreadsheetml.styles+xml\"/></Types>");
    parts.emplace_back("_rels/.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                           rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    parts.emplace_back("xl/workbook.xml",
                       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                       "main\" xmlns:r=\"" +
                           rel +
                           "\"><sheets><sheet name=\"Notas\" sheetId=\"1\" r:id=\"rId1\"/>"
                           "</sheets></workbook>");
    // A reader gets to the sheet by following ids: rId1 here must equal the r:id in the workbook
    // part, and its target is relative to xl/, which leads to kSheetMember.
    parts.emplace_back("xl/_rels/workbook.xml.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                           rel +
                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                           "<Relationship Id=\"rId2\" Type=\"" +
                           rel +
                           "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                           "<Relationship Id=\"rId3\" Type=\"" +
                           rel + "/styles\" Target=\"styles.xml\"/></Relationships>");
    // Style 1 is "0.00", style 2 a date, as a report's value and date columns.
    parts.emplace_back(
        "xl/styles.xml",
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
        "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border>"
        "<left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count=\"1\">"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
        "xfId=\"0\"/><xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
        "applyNumberFormat=\"1\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs><cellStyles "
        "count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "</styleSheet>");
    std::string sst =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"";
    // Four of the ten columns (B, D, G and I) refer to strings, and the header adds ten more
    // references: 1,000,000 rows give 999,999 * 4 + 10 = 4,000,006.
    append_number(sst, (rows - 1) * 4 + 10);
    sst += "\" uniqueCount=\"";
    append_number(sst, static_cast<long long>(kDistinctStrings + 10));
    sst += "\">";
    // A text's position in the table is its index, so these must come first and in order, with the
    // titles after them.
    for (int i = 0; i < kDistinctStrings; ++i) {
        sst += "<si><t>Cliente ";
        append_number(sst, static_cast<long long>(i));
        sst += " Comércio de Alimentos Ltda</t></si>";
    }
    for (char c = 'A'; c <= 'J'; ++c) {
        sst += std::string("<si><t>Coluna ") + c + "</t></si>";
    }
    sst += "</sst>";
    parts.emplace_back("xl/sharedStrings.xml", sst);

    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        std::cerr << "cannot create " << file << "\n";
        std::exit(1);
    }
    for (const auto& [name, content] : parts) {
        // The final 0 tells libzip not to free the buffer, since it belongs to `parts`.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    // Start 0 and length -1 mean the whole file.
    zip_source_t* sheet = zip_source_file(archive, sheet_file.c_str(), 0, -1);
    zip_file_add(archive, kSheetMember, sheet, ZIP_FL_ENC_UTF_8);
    // Up to here the sources are only registered; zip_close reads them, compresses and writes. The
    // temporary sheet can therefore be removed only afterwards.
    if (zip_close(archive) != 0) {
        std::cerr << "cannot write " << file << ": " << zip_strerror(archive) << "\n";
        std::exit(1);
    }
    fs::remove(sheet_file);
}

// Owns the open archive and its sheet member for one pass. Either open failing leaves `file` null
// and ends the program, so a constructed object can be read at once.
struct MemberStream {
    zip_t* archive = nullptr;
    zip_file_t* file = nullptr;
    explicit MemberStream(const fs::path& xlsx) {
        int error = 0;
        archive = zip_open(xlsx.c_str(), ZIP_RDONLY, &error);
        file = archive != nullptr ? zip_fopen(archive, kSheetMember, 0) : nullptr;
        if (file == nullptr) {
            std::cerr << "cannot open the sheet member\n";
            std::exit(1);
        }
    }
    // The member is closed before the archive it belongs to. zip_discard drops the archive without
    // writing anything back.
    ~MemberStream() {
        zip_fclose(file);
        zip_discard(archive);
    }
    // Fills at most buffer.size() bytes, so the vector must be sized and not just reserved. The
    // result may be short, and 0 means the end of the member.
    std::size_t read(std::vector<char>& buffer) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            std::cerr << "read error\n";
            std::exit(1);
        }
        return static_cast<std::size_t>(n);
    }
};

// Inflates the member and throws the bytes away. The total is the size of the sheet XML, from
// which main works out every MB/s figure.
std::size_t decompress_only(const fs::path& xlsx) {
    MemberStream member(xlsx);
    std::vector<char> buffer(kChunk);
    std::size_t total = 0;
    while (const std::size_t n = member.read(buffer)) {
        total += n;
    }
    return total;
}

void parse_without_handlers(const fs::path& xlsx) {
    MemberStream member(xlsx);
    std::vector<char> buffer(kChunk);
    xmlSAXHandler sax;
    // With every handler null, libxml2 still scans the text and checks its form but has nobody to
    // report to and builds no tree. The magic number below marks the struct as the SAX2 layout.
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    // The first piece is handed over with the new context, which only stores it; parsing begins at
    // the first xmlParseChunk, so the options set in between apply to the whole document. The loop
    // goes on from the second piece.
    std::size_t n = member.read(buffer);
    xmlParserCtxtPtr context =
        xmlCreatePushParserCtxt(&sax, nullptr, buffer.data(), static_cast<int>(n), kSheetMember);
    xmlCtxtUseOptions(context, XML_PARSE_NONET);
    bool last = false;
    while (!last) {
        n = member.read(buffer);
        // The empty read at the end becomes a last call with no bytes and the terminate flag,
        // which makes libxml2 check that the document is complete.
        last = n == 0;
        xmlParseChunk(context, buffer.data(), static_cast<int>(n), last ? 1 : 0);
    }
    // Checked so that a parser which gave up early cannot pass for a fast one. The flag must be
    // read before the context is freed.
    const bool ok = context->wellFormed != 0;
    xmlFreeParserCtxt(context);
    if (!ok) {
        std::cerr << "the generated sheet is not well-formed\n";
        std::exit(1);
    }
}

// Delivers whole rows and touches only column B. The row count and the sum of text lengths serve
// as a cheap fingerprint by which main compares the two readers.
std::size_t read_column_b(const fs::path& xlsx, long long& rows, conferexml::XmlReading reading) {
    std::size_t text_bytes = 0;
    rows = 0;
    conferexml::read_active_sheet(
        xlsx, [](const conferexml::Row&) {},
        [&](const conferexml::Row& row) {
            ++rows;
            // A row may end before column B or have no cell there; it still counts as a row but
            // adds no text.
            if (row.size() > 1 && row[1]) {
                text_bytes += row[1]->text.size();
            }
        },
        reading);
    return text_bytes;
}

enum class Reader { plain, one_pass };

void read_with(const fs::path& xlsx, Reader reader, long long& rows, std::size_t& text_bytes) {
    text_bytes = read_column_b(xlsx, rows,
                               reader == Reader::plain ? conferexml::XmlReading::plain_first
                                                       : conferexml::XmlReading::libxml2_only);
}

// Peak resident memory of a child process that does one read, in MiB; the
// child starts with this process's pages, so the figure includes them.
double peak_of_one_read(const fs::path& xlsx, Reader reader) {
    // The child sends its figure back through this pipe. If the pipe fails, or the child ends
    // without writing, the result is 0.0.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return 0.0;
    }
    const pid_t child = fork();
    if (child == 0) {
        long long rows = 0;
        std::size_t bytes = 0;
        read_with(xlsx, reader, rows, bytes);
        const double peak = peak_rss_mib();
        const ssize_t written = write(pipe_ends[1], &peak, sizeof peak);
        // _exit leaves without running exit handlers or flushing output buffers inherited from the
        // parent.
        _exit(written == sizeof peak ? 0 : 1);
    }
    // The parent must drop its own write end first; otherwise its read would wait forever when the
    // child dies without writing.
    close(pipe_ends[1]);
    double peak = 0.0;
    if (read(pipe_ends[0], &peak, sizeof peak) != sizeof peak) {
        peak = 0.0;
    }
    close(pipe_ends[0]);
    int status = 0;
    // Collects the finished child so that no zombie remains.
    waitpid(child, &status, 0);
    return peak;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Processor time is summed over all threads of the process, so a read that inflates on a second
// thread can show more of it than wall time.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall time, and processor time next to it: on a machine shared with other
// work the processor time is the steadier of the two.
struct Times {
    // Entry i of both vectors belongs to the same run, which the round-by-round ratios in main
    // rely on.
    std::vector<double> wall;
    std::vector<double> cpu;
};

template <class F>
void timed(Times& times, F&& f) {
    // The processor clock is read outside the wall clock on both sides, so its interval encloses
    // the wall interval.
    const double cpu_start = cpu_now();
    const auto start = std::chrono::steady_clock::now();
    f();
    times.wall.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    times.cpu.push_back(cpu_now() - cpu_start);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path file = fs::temp_directory_path() / "conferexml-bench" / "bench_xlsx.xlsx";
    long long rows = 1000000;
    int runs = 5;
    // Arguments are taken in pairs. An unknown flag is skipped with its value, and a last flag
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--file") {
            file = argv[i + 1];
        } else if (flag == "--rows") {
            rows = std::stoll(argv[i + 1]);
        } else if (flag == "--runs") {
            runs = std::stoi(argv[i + 1]);
        }
    }

    // --rows matters only when the file is generated. A reused file keeps its own size, and the
    // rates below use the rows it really delivers.
    if (!fs::exists(file)) {
        fs::create_directories(file.parent_path());
        // std::endl flushes before the fork, so the child does not inherit the line as unwritten
        // output.
        std::cout << "generating " << file.string() << " (" << rows << " rows x 10 columns)"
                  << std::endl;
        const pid_t child = fork();
        if (child == 0) {
            generate(file, rows);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child killed by a signal counts as a failure too, not just a nonzero exit code.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::cerr << "generation failed\n";
            return 1;
        }
    }
    // The library's global set-up happens here, on the main thread, so that it falls neither into
    // the first timed run nor into the memory baseline.
    xmlInitParser();
    const double start_mib = peak_rss_mib();

    const std::string load_before = load_average();
    Times unzip;
    Times parse;
    Times plain;
    // In this function the name hides the POSIX read().
    Times read;
    std::size_t xml_bytes = 0;
    long long delivered = 0;
    long long delivered_other = 0;
    std::size_t column_bytes = 0;
    std::size_t column_bytes_other = 0;
    bool same = true;
    // The read being judged right after its floor: on a machine whose speed
    // drifts, each round's pair is measured under the same conditions.
    for (int run = 0; run < runs; ++run) {
        timed(unzip, [&] { xml_bytes = decompress_only(file); });
        timed(plain, [&] { read_with(file, Reader::plain, delivered, column_bytes); });
        timed(parse, [&] { parse_without_handlers(file); });
        timed(read,
              [&] { read_with(file, Reader::one_pass, delivered_other, column_bytes_other); });
        // A speed comparison means nothing if the readers deliver different data, so one differing
        // round is enough to end with an error.
        same = same && delivered_other == delivered && column_bytes_other == column_bytes;
    }
    if (!same) {
        std::cerr << "the reads differ\n";
        return 1;
    }
    const std::string load_after = load_average();
    // The memory reads come after the timed rounds and the second load figure, so they disturb
    // neither.
    const double peak_plain = peak_of_one_read(file, Reader::plain);
    const double peak_one_pass = peak_of_one_read(file, Reader::one_pass);

    // Decimal megabytes of unpacked XML, not of the .xlsx file. Memory figures below are in MiB.
    const double mb = static_cast<double>(xml_bytes) / 1e6;
    const double data_rows = static_cast<double>(delivered);
    // The floors get a rows/s figure as well, from the same row count: 999,999 rows in a median of
    // 2.5 s print as 400000.
    const auto line = [&](const char* what, const Times& times) {
        const double s = median(times.wall);
        std::cout << what << format_fixed(s, 3) << " s (cpu " << format_fixed(median(times.cpu), 3)
                  << " s)  " << format_fixed(data_rows / s, 0) << " rows/s  "
                  << format_fixed(mb / s, 1) << " MB/s\n";
    };
    std::cout << "file " << format_fixed(static_cast<double>(fs::file_size(file)) / 1e6, 1)
              << " MB, sheet XML " << format_fixed(mb, 1) << " MB, " << delivered
              << " rows after the header, column B text " << column_bytes << " bytes\n"
              << "medians of " << runs << " runs:\n";
    line("(1) decompress the sheet member     ", unzip);
    line("(2) libxml2 push parse, no handlers ", parse);
    line("(3) read_active_sheet, plain reader ", plain);
    line("(4) read_active_sheet, libxml2      ", read);
    // Divides two medians, which may come from different rounds. With floors of 1, 2 and 4 s and
    // reads of 3, 2.4 and 4.8 s it gives 3 / 2 = 1.50, while the paired ratios 3.0, 1.2 and 1.2
    // printed below have a median of 1.20.
    const auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
        return format_fixed(median(a) / median(b), 2);
    };
    std::cout << "threads " << std::thread::hardware_concurrency() << ", load average "
              << load_before << " before, " << load_after << " after\n";
    // The target is only printed; missing it does not change the exit code.
    std::cout << "ratio (3)/(1) " << ratio(plain.wall, unzip.wall) << " (target <= 1.50)   (4)/(1) "
              << ratio(read.wall, unzip.wall) << "\n";
    std::vector<double> paired;
    std::cout << "ratio (3)/(1) round by round:";
    for (std::size_t i = 0; i < plain.wall.size(); ++i) {
        paired.push_back(plain.wall[i] / unzip.wall[i]);
        std::cout << " " << format_fixed(paired.back(), 2);
    }
    std::cout << "   median " << format_fixed(median(paired), 2) << "\n";
    // Wall ratios against (2) favour the reader that spreads its work over two threads; the cpu
    // ratios beside them show the total work.
    std::cout << "ratio (3)/(2) " << ratio(plain.wall, parse.wall) << " (cpu "
              << ratio(plain.cpu, parse.cpu) << ")   (4)/(2) " << ratio(read.wall, parse.wall)
              << " (cpu " << ratio(read.cpu, parse.cpu) << ")   (3)/(4) "
              << ratio(plain.wall, read.wall) << "   (2)/(1) " << ratio(parse.wall, unzip.wall)
              << " (cpu " << ratio(parse.cpu, unzip.cpu) << ")\n"
              << "peak RSS of one read: plain " << format_fixed(peak_plain, 1) << " MiB, libxml2 "
              << format_fixed(peak_one_pass, 1) << " MiB (this process "
              << format_fixed(start_mib, 1) << " MiB before the first run, "
              << format_fixed(peak_rss_mib(), 1) << " MiB after all runs)\n";
    return 0;
}

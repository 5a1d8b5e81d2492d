#include "report/report_scan.hpp"

#include <chrono>
#include <exception>
#include <unordered_set>
#include <vector>

#include "notes/discovery.hpp"
#include "sys/log.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "xml/reader_pool.hpp"
#include "xml/xml_file_reader.hpp"

namespace conferexml {
namespace {

// One per thread: the file reader (its parser and buffer) and the handler
// are reused for every file that thread reads.
class ReportReader {
  public:
    ReportReader() {
        // A value the report cannot use refuses the file as a fault of its
        // XML would: the plain reading gives way to libxml2, which meets the
        // same refusal in its place, so both readings fail alike.
        handler_.on_failure(
            [](void* reader, const std::string& message) {
                static_cast<XmlFileReader*>(reader)->fail(message);
            },
            &reader_);
    }

    ReportFileFacts read(const fs::path& file, XmlReading reading) {
        XmlFileHandler handler;
        handler.user = &handler_;
        handler.start_over = &ReportNoteHandler::sax_start_over;
        handler.start = &ReportNoteHandler::sax_start;
        handler.end = &ReportNoteHandler::sax_end;
        handler.characters = &ReportNoteHandler::sax_characters;
        XmlFileOptions options;
        options.reading = reading;
        try {
            reader_.read(file, handler, options);
        } catch (const XmlFileOpenError& e) {
            throw ReportReadError(e.what());
        } catch (const XmlFileParseError& e) {
            throw ReportReadError(e.what());
        }
        // The values are taken only now, once the file is known to be whole.
        return handler_.take();
    }

  private:
    XmlFileReader reader_;
    ReportNoteHandler handler_;
};

}  // namespace

ReportFileFacts read_report_file(const fs::path& file, XmlReading reading) {
    const LentReader<ReportReader> reader;
    return reader->read(file, reading);
}

ReportResult report_notes(const fs::path& directory,
                          const std::function<void(double)>& progress_callback,
                          OrderedPoolOptions options) {
    if (const std::error_code ec = check_listable(directory)) {
        throw Failure("não foi possível ler a pasta " + directory.string() + ": " +
                      os_error_text(ec));
    }
    std::vector<ReportFailure> failed;
    const auto files = discover_note_files(
        directory, DiscoveryMode::whole_tree, {},
        [&](const fs::path& folder, const std::error_code& ec) {
            log_line("AVISO: pasta ignorada, não foi possível listá-la: " + folder.string() + ": " +
                     os_error_text(ec));
            failed.push_back({folder, "não foi possível listar a pasta: " + os_error_text(ec)});
        });
    std::vector<ReportNote> notes;
    std::unordered_set<std::string> cancelled_keys;
    struct Read {
        ReportFileFacts facts;
        std::exception_ptr failure;
    };
    const double total = static_cast<double>(files.size());
    std::size_t done = 0;
    // Files are read on the pool; the lines, the failures and the notes come
    // here in file order, as a single thread gives them.
    for_each_in_order<Read>(
        files.size(),
        [&files](std::size_t i) {
            Read read;
            try {
                read.facts = read_report_file(files[i]);
            } catch (...) {
                read.failure = std::current_exception();
            }
            return read;
        },
        [&](std::size_t i, Read&& read) {
            try {
                if (read.failure) {
                    std::rethrow_exception(read.failure);
                }
                if (read.facts.note) {
                    read.facts.note->path = files[i];
                    notes.push_back(std::move(*read.facts.note));
                }
                for (auto& key : read.facts.cancelled_keys) {
                    cancelled_keys.insert(std::move(key));
                }
            } catch (const std::exception& e) {
                log_line("Erro ao processar " + files[i].string() + ": " + e.what());
                failed.push_back({files[i], e.what()});
            }
            ++done;
            if (progress_callback) {
                progress_callback(static_cast<double>(done) / total * 100.0);
            }
        },
        std::move(options));
    return build_report(std::move(notes), cancelled_keys, std::move(failed));
}

void report_worker(const fs::path& directory, std::shared_ptr<MessageQueue> queue) {
    run_posting_failures(*queue, "Erro ao gerar o relatório: ", [&] {
        // One progress message per poll at most: more would only make the
        // window fall behind the task.
        using clock = std::chrono::steady_clock;
        auto last_post = clock::now() - std::chrono::seconds(1);
        auto result = std::make_shared<ReportResult>(report_notes(directory, [&](double value) {
            const auto now = clock::now();
            if (now - last_post >= std::chrono::milliseconds(100)) {
                last_post = now;
                queue->push(progress_message(value));
            }
        }));
        queue->push(complete_message(std::shared_ptr<const ReportResult>(std::move(result))));
    });
}

std::shared_ptr<const ReportResult> report_result_of(const CompleteMessage& message) {
    const auto* result = payload_of<std::shared_ptr<const ReportResult>>(message.payload);
    return result != nullptr ? *result : nullptr;
}

}  // namespace conferexml

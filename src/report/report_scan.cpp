#include "report/report_scan.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

#include "notes/discovery.hpp"
#include "sys/log.hpp"
#include "sys/os_error.hpp"
#include "sys/sys.hpp"
#include "sys/text.hpp"
#include "xml/xml_library.hpp"

namespace conferexml {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkSize = 256 * 1024;

void ignore_generic_error(void*, const char*, ...) {}

// One per thread: a push parser context and a buffer reused for each file.
class ReportReader {
  public:
    ReportReader() : buffer_(kChunkSize) {
        init_xml_library();
        xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
        std::memset(&sax_, 0, sizeof sax_);
        sax_.initialized = XML_SAX2_MAGIC;
        sax_.startElementNs = [](void* p, const xmlChar* localname, const xmlChar* prefix,
                                 const xmlChar* uri, int nb_namespaces, const xmlChar** namespaces,
                                 int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
            auto* self = static_cast<ReportReader*>(p);
            self->handler_.on_start(localname, prefix, uri, nb_namespaces, namespaces,
                                    nb_attributes, nb_defaulted, attributes);
            self->stop_on_failure();
        };
        sax_.endElementNs = [](void* p, const xmlChar* localname, const xmlChar* prefix,
                               const xmlChar* uri) {
            auto* self = static_cast<ReportReader*>(p);
            self->handler_.on_end(localname, prefix, uri);
            self->stop_on_failure();
        };
        sax_.characters = [](void* p, const xmlChar* ch, int len) {
            auto* self = static_cast<ReportReader*>(p);
            self->handler_.on_characters(ch, len);
            self->stop_on_failure();
        };
        sax_.cdataBlock = sax_.characters;
        sax_.serror = [](void* p, XmlErrorArg error) {
            auto* self = static_cast<ReportReader*>(p);
            if (self->error_.empty() && error != nullptr && error->level >= XML_ERR_ERROR) {
                self->error_ = "XML mal formado";
                if (error->line > 0) {
                    self->error_ += " (linha " + std::to_string(error->line) + ")";
                }
                const std::string detail = message_without_end_blanks(error->message);
                if (!detail.empty()) {
                    self->error_ += ": " + detail;
                }
                xmlStopParser(self->ctx_);
            }
        };
        ctx_ = xmlCreatePushParserCtxt(&sax_, this, nullptr, 0, nullptr);
    }
    ~ReportReader() { free_parser_context(ctx_); }
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    ReportFileFacts read(const fs::path& file) {
        if (ctx_ == nullptr) {
            throw ReportReadError("não foi possível iniciar o leitor de XML");
        }
        const UniqueFd fd = open_for_reading(file);
        if (!fd) {
            throw ReportReadError("não foi possível abrir o arquivo: " + os_error_text(errno));
        }
        auto read_chunk = [&]() -> std::size_t {
            const long n = read_some(fd.get(), buffer_.data(), buffer_.size());
            if (n < 0) {
                throw ReportReadError("erro ao ler o arquivo: " + os_error_text(errno));
            }
            return static_cast<std::size_t>(n);
        };
        handler_.start_over();
        error_.clear();
        // The first bytes go into the reset: that is where a byte-order mark
        // or UTF-16 is recognised.
        std::size_t n = read_chunk();
        xmlCtxtResetPush(ctx_, buffer_.data(), static_cast<int>(n), nullptr, nullptr);
        xmlCtxtUseOptions(ctx_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        auto stopped_now = [&] { return !error_.empty() || handler_.failed(); };
        if (n != 0) {
            xmlParseChunk(ctx_, nullptr, 0, 0);
        }
        while (n != 0 && !stopped_now()) {
            n = read_chunk();
            if (n != 0) {
                xmlParseChunk(ctx_, buffer_.data(), static_cast<int>(n), 0);
            }
        }
        if (!stopped_now()) {
            xmlParseChunk(ctx_, nullptr, 0, 1);
        }
        release_parser_document(ctx_);
        if (!handler_.failed()) {
            if (!error_.empty()) {
                throw ReportReadError(error_);
            }
            if (!ctx_->wellFormed || !ctx_->nsWellFormed) {
                throw ReportReadError("XML mal formado");
            }
        }
        return handler_.take();
    }

  private:
    void stop_on_failure() {
        if (handler_.failed()) {
            xmlStopParser(ctx_);
        }
    }

    xmlSAXHandler sax_{};
    xmlParserCtxtPtr ctx_ = nullptr;
    std::vector<char> buffer_;
    ReportNoteHandler handler_;
    std::string error_;
};

}  // namespace

ReportFileFacts read_report_file(const fs::path& file) {
    thread_local ReportReader reader;
    return reader.read(file);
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

}  // namespace conferexml

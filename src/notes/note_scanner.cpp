#include "notes/note_scanner.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "xml/reader_pool.hpp"
#include "xml/text_limits.hpp"

namespace conferexml {
namespace {

// Values a plain read keeps until the file is known to be whole; a file with
// more is left to libxml2, which hands them over as it goes.
constexpr size_t kMaxRecorded = 1000;

const char* element_name(NoteElement element) {
    switch (element) {
        case NoteElement::vnf:
            return "vNF";
        case NoteElement::nnf:
            return "nNF";
        case NoteElement::serie:
            break;
    }
    return "serie";
}

bool equals(const xmlChar* a, const char* b) {
    // Most names differ at their first letter: no call for those.
    return a[0] == static_cast<unsigned char>(b[0]) &&
           std::strcmp(reinterpret_cast<const char*>(a), b) == 0;
}

bool ends_with_serie(const xmlChar* name) {
    return std::string_view(reinterpret_cast<const char*>(name)).ends_with("serie");
}

// One per thread: the file reader (its parser and buffer) and the scan's own
// lists are reused for every file that thread scans.
class Scanner {
  public:
    void scan(const fs::path& file, ScanProfile profile, const NoteValueHandler& on_value,
              XmlReading reading);

  private:
    struct Capture {
        int depth = 0;
        NoteElement element = NoteElement::vnf;
        bool open = false;
        bool has_text = false;
        std::string text;
    };
    struct Recorded {
        NoteElement element = NoteElement::vnf;
        bool has_text = false;
        std::string text;
    };

    static Scanner* of(void* p) { return static_cast<Scanner*>(p); }
    static void on_start_over(void* self);
    static void on_start(void* self, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                         const xmlChar**, int, const xmlChar**);
    static void on_end(void* self, const xmlChar*, const xmlChar*, const xmlChar*);
    static void on_characters(void* self, const xmlChar* ch, int len);

    std::optional<NoteElement> match(const xmlChar* localname) const;
    void deliver(Capture& capture);
    void hand_over_recorded();

    XmlFileReader reader_;
    // Values of a plain read, kept until the file is known to be whole.
    std::vector<Recorded> recorded_;
    size_t recorded_count_ = 0;
    std::vector<Capture> captures_;
    size_t capture_count_ = 0;

    ScanProfile profile_ = ScanProfile::totals;
    const NoteValueHandler* on_value_ = nullptr;
    int depth_ = 0;
};

std::optional<NoteElement> Scanner::match(const xmlChar* localname) const {
    switch (profile_) {
        case ScanProfile::series_lookup:
            // The qualified name "{namespace}local" ends as the local name does.
            if (ends_with_serie(localname)) {
                return NoteElement::serie;
            }
            return std::nullopt;
        case ScanProfile::totals:
            if (equals(localname, "vNF")) {
                return NoteElement::vnf;
            }
            break;
        case ScanProfile::numbers:
            if (equals(localname, "nNF")) {
                return NoteElement::nnf;
            }
            break;
    }
    if (equals(localname, "serie")) {
        return NoteElement::serie;
    }
    return std::nullopt;
}

void Scanner::on_start_over(void* p) {
    Scanner* self = of(p);
    self->depth_ = 0;
    self->capture_count_ = 0;
    self->recorded_count_ = 0;
}

void Scanner::on_start(void* p, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                       const xmlChar**, int, const xmlChar**) {
    Scanner* self = of(p);
    ++self->depth_;
    // A child ends its parent's own text.
    if (self->capture_count_ > 0) {
        self->captures_[self->capture_count_ - 1].open = false;
    }
    if (auto element = self->match(localname)) {
        if (self->capture_count_ == self->captures_.size()) {
            self->captures_.emplace_back();
        }
        Capture& c = self->captures_[self->capture_count_++];
        c.depth = self->depth_;
        c.element = *element;
        c.open = true;
        c.has_text = false;
        c.text.clear();
    }
}

void Scanner::on_end(void* p, const xmlChar*, const xmlChar*, const xmlChar*) {
    Scanner* self = of(p);
    if (self->capture_count_ > 0 &&
        self->captures_[self->capture_count_ - 1].depth == self->depth_) {
        Capture& c = self->captures_[--self->capture_count_];
        self->deliver(c);
    }
    --self->depth_;
}

void Scanner::on_characters(void* p, const xmlChar* ch, int len) {
    Scanner* self = of(p);
    if (self->capture_count_ == 0) {
        return;
    }
    Capture& c = self->captures_[self->capture_count_ - 1];
    if (c.open && c.depth == self->depth_) {
        c.has_text = true;
        const auto size = static_cast<size_t>(len);
        if (c.text.size() + size > kMaxCapturedText) {
            self->reader_.fail(std::string("valor de ") + element_name(c.element) +
                               " longo demais (mais de " + std::to_string(kMaxCapturedText) +
                               " caracteres)");
            return;
        }
        c.text.append(reinterpret_cast<const char*>(ch), size);
    }
}

void Scanner::deliver(Capture& c) {
    if (reader_.plain()) {
        // Handed over once the file is known to be whole; a file with more
        // values is left to libxml2, which hands them over as it goes.
        if (recorded_count_ == kMaxRecorded) {
            reader_.fail("");
            return;
        }
        if (recorded_count_ == recorded_.size()) {
            recorded_.emplace_back();
        }
        Recorded& r = recorded_[recorded_count_++];
        r.element = c.element;
        r.has_text = c.has_text;
        r.text.assign(c.text);
    } else {
        std::optional<std::string_view> text;
        if (c.has_text) {
            text = std::string_view(c.text);
        }
        (*on_value_)(c.element, text);
    }
    if (profile_ == ScanProfile::series_lookup) {
        reader_.stop();
    }
}

void Scanner::hand_over_recorded() {
    for (size_t i = 0; i < recorded_count_; ++i) {
        const Recorded& r = recorded_[i];
        std::optional<std::string_view> text;
        if (r.has_text) {
            text = std::string_view(r.text);
        }
        (*on_value_)(r.element, text);
    }
}

void Scanner::scan(const fs::path& file, ScanProfile profile, const NoteValueHandler& on_value,
                   XmlReading reading) {
    profile_ = profile;
    on_value_ = &on_value;
    struct Release {
        Scanner& scanner;
        ~Release() { scanner.on_value_ = nullptr; }
    } release{*this};
    recorded_count_ = 0;
    XmlFileHandler handler;
    handler.user = this;
    handler.start_over = &Scanner::on_start_over;
    handler.start = &Scanner::on_start;
    handler.end = &Scanner::on_end;
    handler.characters = &Scanner::on_characters;
    XmlFileOptions options;
    options.reading = reading;
    // The series lookup usually stops within the first few hundred bytes, so
    // it starts with a small read.
    if (profile == ScanProfile::series_lookup) {
        options.first_read = 4096;
    }
    reader_.read(file, handler, options);
    // Values a plain read kept (none when libxml2 read the file: it handed
    // them over as it went).
    hand_over_recorded();
}

}  // namespace

void scan_note_file(const fs::path& file, ScanProfile profile, const NoteValueHandler& on_value,
                    XmlReading reading) {
    const LentReader<Scanner> scanner;
    scanner->scan(file, profile, on_value, reading);
}

}  // namespace conferexml

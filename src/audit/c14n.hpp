#pragma once
// Inclusive canonical XML 1.0 without comments of one element and all it
// holds, written from the SAX2 events of a read as they come: no tree is
// built. The element (the apex) gets every namespace declaration in scope
// there, those of its ancestors included, and the xml:* attributes it
// inherits; below it a declaration is written only where it changes what is
// in scope. Namespace declarations go in order of prefix, attributes in
// order of (namespace name, local name); empty elements become start-end
// pairs; text and attribute values are escaped as the recommendation says.
//
// Attribute values are taken as libxml2 hands them when it does not replace
// entities: an ampersand arrives as "&#38;" (the plain reader never hands
// such a value). Processing instructions are not among the events, and
// libxml2's push parser hands the carriage returns of a CDATA section as
// they stand where a tree parser makes them line feeds: a document with
// either inside the apex gets another form. That only ever makes a digest
// disagree, never agree.
//
// A reader may tell the bytes each event was read from, as the document
// holds them, when they stay in memory until the apex ends
// (XmlFileReader::raw_token). Inside the apex a token already in canonical
// form as written (nearly every one in a signed note) is then not written
// again: runs of such tokens go to the sink straight from those bytes.
#include <libxml/xmlstring.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace conferexml {

// Receives the canonical bytes in pieces, in order.
struct C14nSink {
    void (*write)(void* user, const char* data, std::size_t size) = nullptr;
    void* user = nullptr;
};

// The bytes of the event being handed, asked of the reader that hands it;
// empty when it cannot tell them.
struct RawTokens {
    std::string_view (*token)(const void* reader) = nullptr;
    const void* reader = nullptr;

    std::string_view operator()() const {
        return token != nullptr ? token(reader) : std::string_view();
    }
};

// Sees every element of the document (to know what is in scope) and writes
// one subtree at a time.
class CanonicalWriter {
  public:
    CanonicalWriter();

    // A new document.
    void reset();
    // Kept across documents; none by default.
    void set_raw_tokens(RawTokens source) { raw_tokens_ = source; }

    // The next element to start is an apex: it and its content go to `sink`
    // until it ends. Ignored while another apex is being written.
    void begin(C14nSink sink);
    bool writing() const { return apex_depth_ != 0; }

    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
               int namespace_count, const xmlChar** namespaces, int attribute_count,
               const xmlChar** attributes);
    // Returns true when the element that ends is the apex (its bytes are all
    // in the sink then).
    bool end(const xmlChar* localname, const xmlChar* prefix);
    void characters(const xmlChar* chars, int length);

  private:
    struct Binding {
        std::string prefix;  // empty: the default namespace
        std::string uri;     // empty: no default namespace
    };
    struct XmlAttribute {  // an xml:* attribute, inherited by an apex
        std::string local;
        std::string value;
    };
    struct Mark {
        std::uint32_t bindings;
        std::uint32_t xml_attributes;
    };
    struct Declaration {
        std::string_view prefix;
        std::string_view uri;
    };
    struct Attribute {
        const char* uri;  // "" when none
        const char* local;
        const char* prefix;  // nullptr when none
        std::string_view value;
    };

    const std::string* lookup(std::string_view prefix, std::size_t below) const;
    void collect_apex_declarations();
    void collect_declarations(int namespace_count, const xmlChar** namespaces, std::size_t below);
    void collect_attributes(int attribute_count, const xmlChar** attributes, bool apex);
    void write_start_tag(const xmlChar* localname, const xmlChar* prefix);
    void write_name(const xmlChar* localname, const xmlChar* prefix);
    void write_attribute_value(std::string_view value);
    void write_text(const char* s, std::size_t n);
    void put(const char* s, std::size_t n);
    void put(std::string_view s) { put(s.data(), s.size()); }
    void put(char c) {
        if (used_ == out_.size()) {
            flush();
        }
        out_[used_++] = c;
    }
    void flush();
    // A token in canonical form as written joins the run of such tokens;
    // before anything is written otherwise, the run goes to the sink.
    void take_raw(std::string_view raw);
    void end_run();

    std::vector<Binding> bindings_;  // declarations of the open elements, outermost first
    std::vector<XmlAttribute> xml_attributes_;
    std::vector<Mark> marks_;                // per open element: sizes before its own
    std::vector<Declaration> declarations_;  // of the tag being written
    std::vector<Attribute> attributes_;      // of the tag being written
    std::vector<char> out_;                  // bytes not yet in the sink: [0, used_)
    std::size_t used_ = 0;
    const char* run_begin_ = nullptr;  // [run_begin_, run_end_): not yet in the sink
    const char* run_end_ = nullptr;
    RawTokens raw_tokens_;
    bool raw_ = false;  // the apex's tokens come with their bytes
    C14nSink sink_;
    bool armed_ = false;
    std::size_t apex_depth_ = 0;  // 0: not writing
};

}  // namespace conferexml

#pragma once
// Reads one XML file from disk as a stream of SAX2 events, the same for every
// reader of note files: how the file is opened (without blocking, regular
// files only), the byte-order mark and encoding check, the entity policy,
// the plain reader first and libxml2 for the rest, and the error texts. The
// caller's handler only looks at the events.
#include <libxml/xmlstring.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sys/failure.hpp"
#include "sys/path.hpp"
#include "xml/xml_reading.hpp"

namespace conferexml {

// A file that could not be opened or read.
struct XmlFileOpenError : Failure {
    using Failure::Failure;
};
// A file that is not well-formed XML up to where reading stopped, or that a
// handler refused (XmlFileReader::fail).
struct XmlFileParseError : Failure {
    using Failure::Failure;
};

class XmlFileReader;

// What a handler is told. `user` is passed back to every call. A handler may
// throw: the read stops and the exception reaches the caller of read()
// unchanged, never through the parser's frames.
struct XmlFileHandler {
    void* user = nullptr;
    // A read of the file begins, the first or again from the first byte
    // (when the plain reader gives a file up, libxml2 reads it anew): forget
    // everything the events said so far.
    void (*start_over)(void* user) = nullptr;
    // libxml2's startElementNs: `namespaces` holds (prefix, URI) pairs
    // declared on this element, `attributes` (localname, prefix, URI, value,
    // value end) quintets.
    void (*start)(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int namespace_count, const xmlChar** namespaces, int attribute_count,
                  const xmlChar** attributes) = nullptr;
    void (*end)(void* user, const xmlChar* localname, const xmlChar* prefix,
                const xmlChar* uri) = nullptr;
    // Text, CDATA and blanks alike, possibly in several pieces.
    void (*characters)(void* user, const xmlChar* chars, int length) = nullptr;
};

struct XmlFileOptions {
    XmlReading reading = XmlReading::plain_first;
    // Bytes asked for by the first read: small for a reader that usually
    // stops near the top of the file.
    std::size_t first_read = 256 * 1024;
    // A file that fits the read buffer is read to its end before any of it
    // is parsed, so that raw_token() can hand the bytes of each event.
    bool whole_file = false;
};

// Kept between files (lent out by LentReader, xml/reader_pool.hpp): the
// parser context and the read buffer are reused for every file it reads.
class XmlFileReader {
  public:
    XmlFileReader();
    ~XmlFileReader();
    XmlFileReader(const XmlFileReader&) = delete;
    XmlFileReader& operator=(const XmlFileReader&) = delete;

    // Reads `file` through `handler`. Throws XmlFileOpenError or
    // XmlFileParseError, or what the handler threw. Returns normally when the
    // document is whole, or when the handler called stop().
    void read(const fs::path& file, const XmlFileHandler& handler,
              const XmlFileOptions& options = {});

    // From a handler: the file is refused with this message (the plain
    // reader gives the file to libxml2 instead, which reads it again and
    // meets the same refusal in its place, with its line).
    void fail(std::string message);
    // From a handler: it has what it wanted; the read ends well.
    void stop();
    // The line libxml2 is reading, 0 in the plain reader.
    int line() const;
    // True while the plain reader reads: a handler that must not hand values
    // on before the file is known to be whole keeps them until read() returns.
    bool plain() const;
    // From a handler, when the options asked for the whole file and it is in
    // memory: the bytes the event was read from, as the file holds them
    // (XmlFileOptions::whole_file); they stay where they are until read()
    // returns. Empty otherwise, and always while libxml2 reads.
    std::string_view raw_token() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace conferexml

#pragma once
// Streaming scan of one note file: hands the caller the values of the elements
// a profile asks for, in document order of their end tags, without building
// the document.
#include <functional>
#include <optional>
#include <string_view>

#include "sys/path.hpp"
#include "xml/xml_file_reader.hpp"

namespace conferexml {

enum class ScanProfile {
    totals,         // every "vNF" and "serie" (by local name), to the end
    series_lookup,  // the first element whose name ends with "serie"; stops there
    numbers,        // every "nNF" and "serie" (by local name), to the end
};

enum class NoteElement { vnf, nnf, serie };

// A file that could not be opened or read.
using NoteOpenError = XmlFileOpenError;
// A file that is not well-formed XML up to where reading stopped.
using NoteParseError = XmlFileParseError;

// An element's own text (before its first child), or nullopt when it has no
// characters there at all. The view is valid only during the call.
using NoteValueHandler =
    std::function<void(NoteElement element, std::optional<std::string_view> text)>;

// Scans `file`. Throws NoteOpenError or NoteParseError; a failure thrown by
// the handler ends the scan and propagates unchanged. Values handed over
// before a failure stay handed over. Each thread reuses one parser.
// Plain files (nearly all) are read by a fast reader first and only the
// rest by libxml2; values and messages are the same either way.
void scan_note_file(const fs::path& file, ScanProfile profile, const NoteValueHandler& on_value,
                    XmlReading reading = XmlReading::plain_first);

}  // namespace conferexml

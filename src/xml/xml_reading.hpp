#pragma once
// How a reader takes a file's XML.
namespace conferexml {

// plain_first: nearly every file is plain (UTF-8, no document type, the
// predefined entities) and the fast plain reader takes it; anything else is
// read again from the start by libxml2, with the same results and messages.
// libxml2_only: libxml2 reads everything, so that tests, fuzzers and
// benchmarks can compare the two readings.
enum class XmlReading { plain_first, libxml2_only };

}  // namespace conferexml

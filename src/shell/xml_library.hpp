#pragma once
// libxml2 set up once for the whole process, for every reader of the engines.
struct _xmlParserCtxt;
using xmlParserCtxt = _xmlParserCtxt;

namespace conferexml {

// Initialises libxml2 and replaces its external entity loader with one that
// refuses everything: no reader of ours ever loads a DTD, an external entity
// or anything from the network, a file or a pipe, whatever a document asks.
// Safe to call from any thread, any number of times.
void init_xml_library();

// Frees a parser context and the document libxml2 may have made inside it:
// even a SAX reader with no DTD handlers gets one from the parser as soon as
// a document declares an internal entity, and freeing the context alone
// leaves it behind.
void free_parser_context(xmlParserCtxt* context);

// Drops that document and keeps the context for the next file.
void release_parser_document(xmlParserCtxt* context);

}  // namespace conferexml

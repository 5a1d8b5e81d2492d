#pragma once
// libxml2 set up once for the whole process, for every reader of the engines.
#include <libxml/xmlversion.h>

struct _xmlParserCtxt;
using xmlParserCtxt = _xmlParserCtxt;
struct _xmlError;

namespace conferexml {

// The error a structured error handler receives: libxml2 2.12 made it const.
#if LIBXML_VERSION >= 21200
using XmlErrorArg = const _xmlError*;
#else
using XmlErrorArg = _xmlError*;
#endif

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

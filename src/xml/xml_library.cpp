#include "xml/xml_library.hpp"

#include <libxml/parser.h>

#include <mutex>

#include "xml/cp1252.hpp"

namespace conferexml {
namespace {

// libxml2 treats a loader that returns nothing as a resource it could not load.
xmlParserInputPtr refuse_external(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

}  // namespace

void init_xml_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external);
        register_cp1252_if_missing();
    });
}

void release_parser_document(xmlParserCtxt* context) {
    if (context != nullptr && context->myDoc != nullptr) {
        xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
}

void free_parser_context(xmlParserCtxt* context) {
    if (context != nullptr) {
        release_parser_document(context);
        xmlFreeParserCtxt(context);
    }
}

}  // namespace conferexml

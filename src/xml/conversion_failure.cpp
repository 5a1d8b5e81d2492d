#include "xml/conversion_failure.hpp"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace conferexml {
namespace {

struct BufferFree {
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};
using Buffer = std::unique_ptr<xmlBuffer, BufferFree>;

struct HandlerClose {
    void operator()(xmlCharEncodingHandler* h) const { xmlCharEncCloseFunc(h); }
};
using Handler = std::unique_ptr<xmlCharEncodingHandler, HandlerClose>;

constexpr int kLongestCharacter = 16;

int count_newlines(const xmlBuffer* out) {
    const xmlChar* data = xmlBufferContent(out);
    return static_cast<int>(std::count(data, data + xmlBufferLength(out), '\n'));
}

}  // namespace

std::string invalid_character_text(std::string_view encoding, int line) {
    return "XML com caractere inválido para a codificação " + std::string(encoding) + " (linha " +
           std::to_string(line) + ")";
}

bool ConversionFailure::record(XmlErrorArg error, const xmlParserCtxt* context) {
    if (error == nullptr || error->domain != XML_FROM_I18N || error->code != XML_I18N_CONV_FAILED) {
        return false;
    }
    if (!failed) {
        keep(context);
    }
    return true;  // the first failure, the same again, or the line being looked for
}

bool ConversionFailure::record_unconverted(const xmlParserCtxt* context) {
    if (failed) {
        return true;
    }
    const xmlParserInput* input = context != nullptr ? context->input : nullptr;
    if (input == nullptr || input->buf == nullptr || input->buf->encoder == nullptr ||
        input->buf->raw == nullptr || xmlBufUse(input->buf->raw) == 0) {
        return false;
    }
    keep(context);
    return true;
}

void ConversionFailure::keep(const xmlParserCtxt* context) {
    failed = true;
    const xmlParserInput* input = context != nullptr ? context->input : nullptr;
    if (input != nullptr && input->buf != nullptr && input->buf->encoder != nullptr &&
        input->buf->encoder->name != nullptr) {
        converter = input->buf->encoder->name;
    }
    encoding = context != nullptr && context->encoding != nullptr
                   ? reinterpret_cast<const char*>(context->encoding)
                   : converter;
    // A converter registered by name keeps that name in capitals: the file's
    // own spelling is the one to show when it names the same encoding.
    if (context != nullptr && context->encoding == nullptr && input != nullptr &&
        input->encoding != nullptr &&
        xmlStrcasecmp(input->encoding, reinterpret_cast<const xmlChar*>(converter.c_str())) == 0) {
        encoding = reinterpret_cast<const char*>(input->encoding);
    }
    if (encoding.empty()) {
        encoding = "do arquivo";
    }
    parser_line = input != nullptr ? std::max(input->line, 1) : 1;
}

int ConversionFailure::line(const std::function<std::size_t(char*, std::size_t)>& read) const {
    if (converter.empty()) {
        return parser_line;
    }
    const Handler handler(xmlFindCharEncodingHandler(converter.c_str()));
    const Buffer in(xmlBufferCreate());
    const Buffer out(xmlBufferCreate());
    if (!handler || !in || !out) {
        return parser_line;
    }
    // The same conversion from the first byte: every line before the
    // character converts, so its line is one more than the newlines before.
    std::vector<char> chunk(64 * 1024);
    int newlines = 0;
    for (;;) {
        const std::size_t n = read(chunk.data(), chunk.size());
        if (n == 0) {
            // Bytes the converter left at the end are the character.
            return xmlBufferLength(in.get()) > 0 ? newlines + 1 : parser_line;
        }
        xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(chunk.data()), static_cast<int>(n));
        // A call converts up to a bad byte and says so only on the next one;
        // bytes left without progress are a character cut by the chunk.
        for (;;) {
            const int before = xmlBufferLength(in.get());
            const int converted = xmlCharEncInFunc(handler.get(), out.get(), in.get());
            newlines += count_newlines(out.get());
            xmlBufferEmpty(out.get());
            if (converted == -2) {
                return newlines + 1;
            }
            const int left = xmlBufferLength(in.get());
            // No character of any encoding takes this many bytes: the
            // converter stopped at one it does not take.
            if (left == before && left > kLongestCharacter) {
                return newlines + 1;
            }
            if (converted < 0 || left == 0 || left == before) {
                break;
            }
        }
    }
}

}  // namespace conferexml

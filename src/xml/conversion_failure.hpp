#pragma once
// A byte the file's encoding cannot convert (windows-1252's 0x81, a lone
// UTF-16 surrogate). libxml2's push parser halts on it with no error of the
// parser's own: the conversion reports only to the thread's handler, and
// the document looks whole and empty from there on. Each reader keeps what
// that handler heard and fails the file with this text.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "xml/xml_library.hpp"

namespace conferexml {

// "XML com caractere inválido para a codificação {encoding} (linha {line})".
std::string invalid_character_text(std::string_view encoding, int line);

struct ConversionFailure {
    bool failed = false;
    std::string encoding;  // as the file declares it, else the converter's name
    std::string converter;
    int parser_line = 0;  // where the parser stood: the line when no other is found

    // Keeps the first conversion failure among the errors the thread's
    // handler receives while `context` reads; true when `error` is one.
    bool record(XmlErrorArg error, const xmlParserCtxt* context);

    // Called on a parse error at the end of the input: bytes still waiting
    // for conversion there are a character the converter would not take
    // (some converters, ASCII's among them, wait for more input instead of
    // failing). True when a conversion failure is (or was already) kept.
    bool record_unconverted(const xmlParserCtxt* context);

    // The line of the unconvertible character in the bytes `read` gives again
    // from the first (each call fills up to `size` bytes, 0 at the end), or
    // the parser's line when the converter cannot be had again.
    int line(const std::function<std::size_t(char* data, std::size_t size)>& read) const;

    std::string text(const std::function<std::size_t(char* data, std::size_t size)>& read) const {
        return invalid_character_text(encoding, line(read));
    }

  private:
    void keep(const xmlParserCtxt* context);
};

}  // namespace conferexml

/*
 * Turns a libxml2 error into one Portuguese sentence for the user. A null error and the
 * end-of-document code are settled first; any other code is looked up in a constant table, whose
 * sentence with names is tried before the one without. An empty string from the name filling means
 * "a name is missing" and sends the caller on to the plain sentence. Codes with no row keep
 * libxml2's own message. Nothing is stored between calls, and the error and its parser context are
 * only read. The "XML mal formado (linha N)" in front is added by the reader's error callback.
 */
#include "xml/xml_errors.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "sys/text.hpp"
#include "xml/text_limits.hpp"

namespace conferexml {
namespace {

// One code's texts. `named` takes the names the error carries: {1}, {2} and
// {3} are libxml2's str1..str3 (a tag, an attribute, a prefix), {n} its int1
// (a line); `plain` is for an error raised without them, as some codes are.
struct ErrorText {
    int code;
    // Empty when the code has no sentence with names; the lookup then goes straight to `plain`.
    std::string_view named;
    // Must not be empty in any row: it is returned unchecked, and the promise of a non-empty
    // result rests on it.
    std::string_view plain;
};

// The errors a note or a sheet from a real program meets: cut or edited
// files, wrong encodings, broken namespaces. Declarations of a document type
// and the like keep libxml2's text.
constexpr ErrorText kErrorTexts[] = {
    {XML_ERR_NO_MEMORY, "", "memória insuficiente para ler o XML"},
    {XML_ERR_DOCUMENT_EMPTY, "", "o documento está vazio ou não começa com uma tag"},
    {XML_ERR_INVALID_HEX_CHARREF, "", "referência de caractere hexadecimal inválida (&#x...;)"},
    {XML_ERR_INVALID_DEC_CHARREF, "", "referência de caractere decimal inválida (&#...;)"},
    {XML_ERR_INVALID_CHARREF, "", "referência de caractere inválida"},
    {XML_ERR_INVALID_CHAR, "",
     "caractere inválido (fora da codificação do arquivo ou não permitido em XML)"},
    {XML_ERR_CHARREF_AT_EOF, "", "o arquivo termina no meio de uma referência de caractere"},
    {XML_ERR_ENTITYREF_NO_NAME, "", "'&' sem nome de entidade (escreva &amp; para o caractere &)"},
    {XML_ERR_ENTITYREF_SEMICOL_MISSING, "",
     "referência de entidade sem ';' (escreva &amp; para o caractere &)"},
    {XML_ERR_UNDECLARED_ENTITY, "a entidade '{1}' não está declarada", "entidade não declarada"},
    {XML_ERR_UNKNOWN_ENCODING, "", "codificação de caracteres desconhecida"},
    {XML_ERR_UNSUPPORTED_ENCODING, "codificação de caracteres não suportada: {1}",
     "codificação de caracteres não suportada"},
    {XML_ERR_STRING_NOT_STARTED, "", "falta a aspa que abre o valor"},
    {XML_ERR_STRING_NOT_CLOSED, "", "falta a aspa que fecha o valor"},
    {XML_ERR_LT_IN_ATTRIBUTE, "", "'<' sem escape dentro do valor de um atributo"},
    {XML_ERR_ATTRIBUTE_NOT_STARTED, "", "valor de atributo sem aspas"},
    {XML_ERR_ATTRIBUTE_NOT_FINISHED, "", "valor de atributo sem a aspa que o fecha"},
    {XML_ERR_ATTRIBUTE_WITHOUT_VALUE, "o atributo {1} está sem valor", "atributo sem valor"},
    {XML_ERR_ATTRIBUTE_REDEFINED, "o atributo {1} aparece duas vezes na mesma tag",
     "atributo repetido na mesma tag"},
    {XML_ERR_COMMENT_NOT_FINISHED, "", "comentário não terminado (falta '-->')"},
    {XML_ERR_PI_NOT_FINISHED, "", "instrução de processamento não terminada (falta '?>')"},
    {XML_ERR_XMLDECL_NOT_FINISHED, "", "declaração XML não terminada (falta '?>')"},
    {XML_ERR_MISPLACED_CDATA_END, "", "a sequência ']]>' não é permitida no texto"},
    {XML_ERR_CDATA_NOT_FINISHED, "", "seção CDATA não terminada (falta ']]>')"},
    {XML_ERR_RESERVED_XML_NAME, "", "declaração XML fora do início do documento"},
    {XML_ERR_SPACE_REQUIRED, "",
     "tag mal construída (falta um espaço entre os atributos ou o '>' que fecha a tag)"},
    {XML_ERR_NAME_REQUIRED, "",
     "nome ausente ou inválido depois de '<' ou de '&' (no texto, o & se escreve &amp;)"},
    {XML_ERR_LT_REQUIRED, "", "falta o '<' de uma tag"},
    {XML_ERR_GT_REQUIRED, "a tag <{1}> não tem o '>' que a fecha", "falta o '>' que fecha a tag"},
    {XML_ERR_LTSLASH_REQUIRED, "", "falta a tag de fechamento ('</')"},
    {XML_ERR_EQUAL_REQUIRED, "", "falta o '=' entre o nome e o valor do atributo"},
    {XML_ERR_TAG_NAME_MISMATCH, "a tag <{1}>, aberta na linha {n}, é fechada por </{2}>",
     "tag de fechamento diferente da tag aberta"},
    {XML_ERR_TAG_NOT_FINISHED, "o arquivo termina dentro da tag <{1}>, aberta na linha {n}",
     "o arquivo termina dentro de uma tag"},
    {XML_ERR_STANDALONE_VALUE, "", "standalone aceita apenas 'yes' ou 'no'"},
    {XML_ERR_ENCODING_NAME, "", "nome de codificação inválido na declaração XML"},
    {XML_ERR_HYPHEN_IN_COMMENT, "", "comentário com '--' no meio"},
    {XML_ERR_INVALID_ENCODING, "", "caractere inválido para a codificação do arquivo"},
    {XML_ERR_ENTITY_LOOP, "", "as entidades do arquivo se referem umas às outras sem fim"},
    {XML_ERR_VERSION_MISSING, "", "declaração XML sem a versão"},
    {XML_ERR_UNKNOWN_VERSION, "", "versão de XML desconhecida"},
    {XML_ERR_NAME_TOO_LONG, "", "nome longo demais"},
    {XML_WAR_NS_URI, "", "endereço de namespace inválido"},
    {XML_NS_ERR_XML_NAMESPACE, "",
     "uso indevido dos prefixos ou namespaces reservados 'xml' e 'xmlns'"},
    {XML_NS_ERR_UNDEFINED_NAMESPACE, "o prefixo '{1}' (em {1}:{2}) não foi declarado",
     "prefixo de namespace não declarado"},
    {XML_NS_ERR_QNAME, "", "nome com prefixo inválido"},
    {XML_NS_ERR_ATTRIBUTE_REDEFINED, "o atributo {1} aparece duas vezes no mesmo namespace",
     "atributo repetido no mesmo namespace"},
    {XML_NS_ERR_EMPTY, "", "namespace vazio declarado para um prefixo"},
    {XML_NS_ERR_COLON, "", "nome com mais de um ':'"},
};

const ErrorText* text_of(int code) {
    // The first row with the code wins, so a second row for the same code would never be reached.
    const auto* found = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                     [code](const ErrorText& t) { return t.code == code; });
    // The pointer leads into the constant table, so it stays valid after the call; null means the
    // code has no row.
    return found == std::end(kErrorTexts) ? nullptr : found;
}

// `named` with its names filled in; "" when the error lacks one it uses.
std::string fill_names(std::string_view named, XmlErrorArg e) {
    // For a mismatch with str1 "prod", int1 12 and str2 "det", the result is "a tag <prod>, aberta
    // na linha 12, é fechada por </det>". `e` is not null here, as the caller has already returned
    // for that case.
    std::string out;
    for (std::size_t i = 0; i < named.size(); ++i) {
        // A placeholder is exactly three characters, '{', a selector and '}'. The size test comes
        // before the read of i + 2, so a '{' too near the end is copied as ordinary text.
        if (named[i] != '{' || i + 2 >= named.size() || named[i + 2] != '}') {
            out += named[i];
            continue;
        }
        const char which = named[i + 1];
        if (which == 'n') {
            // Without a positive line the whole sentence is given up, rather than telling the user
            // "linha 0".
            if (e->int1 <= 0) {
                return "";
            }
            out += std::to_string(e->int1);
        } else {
            // Any selector other than 'n', '1' or '2' reads str3, so a mistyped one in the table
            // raises no complaint.
            const char* value = which == '1' ? e->str1 : which == '2' ? e->str2 : e->str3;
            if (value == nullptr || *value == '\0') {
                return "";
            }
            // The name comes from the file and may be huge: one of 100 letters is shown as its
            // first 60 and "...".
            out += quoted_value(value);
        }
        // Steps onto the '}', and the loop's own increment then passes it: in "a tag <{1}>" i goes
        // from 7 to 9, and the next character read is the '>' at 10.
        i += 2;
    }
    return out;
}

}  // namespace

std::string libxml2_error_text(XmlErrorArg e) {
    if (e == nullptr) {
        return "erro desconhecido";
    }
    // libxml2 words both a document that stops early and one that goes on
    // after its root as "extra content"; only the parser's state tells them
    // apart.
    if (e->code == XML_ERR_DOCUMENT_END) {
        // The context may be null; the error is then worded as a document cut short.
        const auto* context = static_cast<const xmlParserCtxt*>(e->ctxt);
        // The epilog state means the root element has already closed, so what follows is extra
        // content. In any other state the elements were still open or never began.
        return context != nullptr && context->instate == XML_PARSER_EPILOG
                   ? "conteúdo depois do fim do documento"
                   : "o documento termina antes de fechar seus elementos (arquivo vazio ou "
                     "cortado)";
    }
    if (const ErrorText* text = text_of(e->code)) {
        if (!text->named.empty()) {
            // An empty result falls through to `plain` below, so a half-filled sentence never
            // reaches the user.
            if (std::string named = fill_names(text->named, e); !named.empty()) {
                return named;
            }
        }
        return std::string(text->plain);
    }
    std::string original = message_without_end_blanks(e->message);
    // A message with nothing left after trimming gets the same text as a null error, which keeps
    // the result from being empty.
    return original.empty() ? "erro desconhecido" : original;
}

}  // namespace conferexml

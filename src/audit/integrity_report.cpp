/*
 * Turns the results of the integrity check into Portuguese text. The problem codes of one document
 * become a list of reasons, its key or Id becomes a label, and the detail line and the text report
 * join the two. The counts come from the audit as a whole: the number checked and the number of
 * findings. The functions keep no state, so they can be called in any order.
 */
#include "audit/integrity_report.hpp"

#include "audit/audit_report.hpp"
#include "sys/format.hpp"

namespace conferexml {
namespace {

// Zero takes the plural, as does every number but 1: "0 com problemas", "1 com problema".
std::string counted(long long n, const char* one, const char* many) {
    return format_integer(n) + " " + (n == 1 ? one : many);
}

// The separator goes in only once `out` has text, so {"a", "b"} with "; " gives "a; b" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const auto& p : parts) {
        out += (out.empty() ? "" : separator) + p;
    }
    return out;
}

const char* unsigned_text(SignedDocument document) {
    switch (document) {
        case SignedDocument::event:
            return "evento sem assinatura";
        case SignedDocument::voiding:
            return "inutilização sem assinatura";
        // Covers `none` as well as `note`: a document of no known kind reads as a note here.
        default:
            return "nota sem assinatura";
    }
}

}  // namespace

std::vector<std::string> integrity_problem_texts(const IntegrityResult& r) {
    std::vector<std::string> texts;
    for (IntegrityProblem p : r.problems) {
        switch (p) {
            case IntegrityProblem::certificate:
                // The three flags are tested on their own, so this one code can add several
                // reasons. With all three set the list grows by three texts.
                if (r.certificate_unreadable) {
                    texts.emplace_back("certificado ilegível");
                }
                if (r.certificate_expired) {
                    texts.emplace_back("certificado fora da validade na emissão");
                }
                if (r.certificate_other_company) {
                    texts.emplace_back("certificado de outro CNPJ");
                }
                break;
            case IntegrityProblem::check_digit:
                texts.emplace_back("chave de acesso com dígito verificador errado");
                break;
            case IntegrityProblem::digest:
                texts.emplace_back("XML alterado depois de assinado");
                break;
            case IntegrityProblem::key_fields:
                // The parentheses appear only when mismatches were recorded; otherwise the
                // sentence stands alone, without an empty "()".
                texts.push_back("chave de acesso não confere com o conteúdo" +
                                (r.key_mismatches.empty()
                                     ? std::string()
                                     : " (" + joined(r.key_mismatches, ", ") + ")"));
                break;
            case IntegrityProblem::protocol:
                texts.emplace_back("protocolo de autorização de outra versão do XML");
                break;
            case IntegrityProblem::signature:
                texts.emplace_back("assinatura inválida");
                break;
            case IntegrityProblem::unsigned_:
                texts.emplace_back(unsigned_text(r.document));
                break;
        }
    }
    return texts;
}

std::string integrity_key_label(const IntegrityResult& r) {
    const bool note = r.document == SignedDocument::note;
    // A document may reach the report without a key, and then the label says so instead of ending
    // in a bare "chave " or "Id ".
    if (r.key.empty()) {
        return note ? "sem chave" : "sem Id";
    }
    return (note ? "chave " : "Id ") + r.key;
}

std::string integrity_counts_text(const AuditResult& r) {
    // `integrity` has one entry per document with a problem, so the intact ones are the
    // difference. One file checked with no finding gives "1 arquivo verificado, 1 íntegro, 0 com
    // problemas".
    const auto with_problems = static_cast<long long>(r.integrity.size());
    return counted(r.integrity_checked, "arquivo verificado", "arquivos verificados") + ", " +
           counted(r.integrity_checked - with_problems, "íntegro", "íntegros") + ", " +
           counted(with_problems, "com problema", "com problemas");
}

std::string integrity_detail_text(const IntegrityResult& r) {
    return integrity_key_label(r) + ": " + joined(integrity_problem_texts(r), "; ");
}

std::string integrity_text_report(const AuditResult& r) {
    std::string out = std::string(kIntegrityTitle) + ": " + integrity_counts_text(r) + "\n";
    // Keeps the section from being a heading with nothing under it; the loop below then adds no
    // line.
    if (r.integrity.empty()) {
        out += "  " + std::string(kNothingFound) + "\n";
    }
    for (const auto& finding : r.integrity) {
        out += "  " + finding.file.path.string() + " (" + integrity_key_label(finding.result) +
               "): " + joined(integrity_problem_texts(finding.result), "; ") + "\n";
    }
    return out;
}

}  // namespace conferexml

#pragma once
// How the integrity findings of an audit read: the reasons in Portuguese,
// the counts, the section of the text report and the CSV detail. The window,
// the command line and the CSV share these.
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "audit/integrity.hpp"

namespace conferexml {

inline constexpr const char* kIntegrityTitle = "Integridade das notas";
// What the check leaves out: no roots ship with the program.
inline constexpr const char* kIntegrityLimits =
    "A cadeia do certificado até as raízes da ICP-Brasil e a revogação não são verificadas.";

// One reason per problem, in the order of the codes; a certificate gives one
// per thing wrong with it.
std::vector<std::string> integrity_problem_texts(const IntegrityResult& result);

// "chave 3524..." for a note, "Id ID1101..." for an event or a voiding.
std::string integrity_key_label(const IntegrityResult& result);

// "4 arquivos verificados, 1 íntegro, 3 com problemas".
std::string integrity_counts_text(const AuditResult& result);

// The reasons of one document on one line: "chave ...: reason; reason".
std::string integrity_detail_text(const IntegrityResult& result);

// The section of the text report: a heading with the counts, then one line
// per document with a problem, or "Nenhum".
std::string integrity_text_report(const AuditResult& result);

}  // namespace conferexml

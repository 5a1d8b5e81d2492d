#pragma once
// The audit as a workbook: the sequence table, then one sheet per kind of
// finding, each note's key in a column of its own. Every sheet is there,
// with its heading, even when it has nothing to list.
#include <array>

#include "audit/audit.hpp"
#include "sys/path.hpp"

namespace conferexml {

// The sheets, in workbook order (Excel allows 31 characters per name).
inline constexpr std::array<const char*, 11> kAuditXlsxSheets = {
    "Sequências",
    "Quebras de numeração",
    "Números repetidos",
    "Inutilizadas",
    "Canceladas fora de Canceladas",
    "Em Canceladas sem cancelamento",
    "Não autorizadas",
    "Ambiente de homologação",
    "Arquivos duplicados",
    "Arquivos com erro",
    "Integridade",
};

// Writes the workbook to `file`, replacing it only once complete. Throws
// Failure with a Portuguese description.
void write_audit_xlsx(const AuditResult& result, const fs::path& file);

}  // namespace conferexml

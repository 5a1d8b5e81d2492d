#pragma once
// "Auditar XML": the command, its progress window and the audit window.
#include <QWidget>
#include <memory>

#include "audit/audit.hpp"
#include "sys/path.hpp"

namespace conferexml {

void run_audit_xml();

// Opens "Auditoria de XMLs" for the result of `folder` (where the exports'
// save dialogs start); returns it (nullptr once the launcher is closed).
QWidget* show_audit_gui(std::shared_ptr<const AuditResult> result, const fs::path& folder = {});

}  // namespace conferexml

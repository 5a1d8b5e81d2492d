#pragma once
// "Exportar planilha...": the one way every result window saves a workbook.
#include <QString>
#include <functional>

#include "sys/path.hpp"

namespace conferexml {

inline constexpr const char* kExportWorkbookButton = "Exportar planilha...";

// Asks where to save (in `start_dir`, the folder that was read; ".xlsx" added
// to a name without it; an existing file replaced only once the user agrees),
// then calls `write` with that file and says how it went: an information box
// with the path, or the error box "Não foi possível exportar a planilha:
// {reason}" with what `write` threw. Cancelling at any step does nothing.
void export_workbook(const QString& dialog_title, const fs::path& start_dir,
                     const std::function<void(const fs::path&)>& write);

}  // namespace conferexml

/*
 * Builds the monthly report of a folder and prints it as text or JSON, with an optional copy in a
 * sheet. One ReportResult is filled by the scan and then feeds each output, so they describe the
 * same reading of the files.
 */
#include <iostream>

#include "cli/cli_support.hpp"
#include "report/report_json.hpp"
#include "report/report_scan.hpp"
#include "report/report_text.hpp"
#include "report/report_xlsx.hpp"

namespace conferexml::cli {
namespace {

int run_relatorio(const fs::path& folder, bool json, const std::string& xlsx) {
    if (auto problem = unusable_folder(folder)) {
        return fail(*problem, json);
    }
    ReportResult r;
    {
        ProgressBar bar;
        try {
            r = report_notes(folder, [&](double v) { bar.update(v); });
        } catch (const std::exception& e) {
            // Finished before the error is written, so that the two do not share a line on the
            // terminal.
            bar.finish();
            return fail(e.what(), json);
        }
    }
    if (!xlsx.empty()) {
        try {
            // Written before anything is printed. If this throws, the report still goes out as
            // part of the failure, and no success output has preceded it.
            write_report_xlsx(r, xlsx);
        } catch (const std::exception& e) {
            return fail(std::string("não foi possível exportar a planilha: ") + e.what(), json,
                        report_json(r));
        }
    }
    if (json) {
        print_result_json(report_json(r));
    } else {
        std::cout << report_text(r) << std::flush;
    }
    // Unread files do not stop the report: it is printed in full, and the exit code alone turns to
    // kExitDifferences.
    return r.failed.empty() ? kExitOk : kExitDifferences;
}

}  // namespace

void add_relatorio_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "relatorio",
        "Relatório do mês dos XMLs de uma pasta e subpastas (pastas 'Canceladas' incluídas): "
        "resumo por emitente, modelo, série e mês, autorizadas e canceladas à parte; totais "
        "por CFOP e por forma de pagamento das autorizadas; uma linha por nota. Sai com 0 "
        "quando todos os arquivos foram lidos, 1 quando algum arquivo ou pasta não pôde ser "
        "lido e 2 em erro.");
    // Shared with the callback, since the parse fills these in after this function has returned.
    auto folder = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    auto xlsx = std::make_shared<std::string>();
    cmd->add_option("PASTA", *folder, "Pasta com os XMLs")->required();
    cmd->add_flag("--json", *json, "Imprime um objeto JSON em vez do texto");
    cmd->add_option("--xlsx", *xlsx, "Grava também o relatório nesta planilha .xlsx")
        ->option_text("ARQUIVO");
    cmd->callback(
        [&exit_code, folder, json, xlsx] { exit_code = run_relatorio(*folder, *json, *xlsx); });
}

}  // namespace conferexml::cli

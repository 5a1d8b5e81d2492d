/*
 * Compares the note numbers of a folder with those of a sheet and reports what each side lacks.
 * The folder is checked first, then compared under a progress bar, and the outcome goes to an
 * optional sheet, to JSON or to text. The exit code tells agreement, differences and errors apart,
 * whichever form was printed.
 */
#include <iostream>

#include "cli/cli_support.hpp"
#include "comparison/comparison.hpp"
#include "comparison/comparison_xlsx.hpp"

namespace conferexml::cli {
namespace {

int run_comparar(const fs::path& folder, const fs::path& sheet, bool json,
                 const std::string& xlsx) {
    if (auto problem = unusable_folder(folder)) {
        return fail(*problem, json);
    }
    ComparisonResult r;
    {
        // The bar has its own block so that it is gone before results are printed. On a throw, it
        // is finished before the error text.
        ProgressBar bar;
        try {
            r = compare_xml_with_sheet(folder, sheet,
                                       [&](double v, const std::string&) { bar.update(v); });
        } catch (const std::exception& e) {
            bar.finish();
            return fail(std::string("não foi possível ler a pasta: ") + e.what(), json);
        }
    }
    // A sheet that cannot be read comes back in this field, whereas a folder that cannot be read
    // throws and is caught above.
    if (r.error) {
        return fail(*r.error, json);
    }
    // Built before the export, so that a failed export can still hand over the finished comparison
    // with its error.
    Json out = {{"missing_in_sheet", r.missing_in_sheet},
                {"missing_in_xml", r.missing_in_xml},
                {"series", series_json(r.series)},
                {"other_case_files", r.other_case_files}};
    if (!xlsx.empty()) {
        try {
            write_differences_xlsx(r.missing_in_sheet, r.missing_in_xml, xlsx);
        } catch (const std::exception& e) {
            return fail(std::string("não foi possível exportar a planilha: ") + e.what(), json,
                        std::move(out));
        }
    }
    if (json) {
        print_result_json(out);
    } else if (r.agrees()) {
        std::cout << "Séries processadas: " << join_series(r.series) << "\n"
                  << "Parabéns, bateu os XML's !!!" << std::endl;
    } else {
        if (!r.missing_in_xml.empty()) {
            std::cout << "NFce faltando no relatorio Nº:\n"
                      << join_numbers(r.missing_in_xml) << "\n";
        }
        if (!r.missing_in_sheet.empty()) {
            std::cout << "xml faltando Nº:\n" << join_numbers(r.missing_in_sheet) << "\n";
        }
        std::cout.flush();
    }
    // In JSON mode the count is already in the object, and an extra text line would break the
    // output for a parser.
    if (!json && r.other_case_files > 0) {
        print_lines({other_case_text(r.other_case_files)});
    }
    return r.agrees() ? kExitOk : kExitDifferences;
}

}  // namespace

void add_comparar_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "comparar",
        "Compara os números (nNF) dos XMLs de uma pasta (sem subpastas) com a coluna 'Numero' "
        "(ou a coluna B) de uma planilha .xlsx. Saída 0: batem; 1: há números faltando; 2: erro.");
    auto folder = std::make_shared<std::string>();
    auto sheet = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    auto xlsx = std::make_shared<std::string>();
    cmd->add_option("PASTA", *folder, "Pasta com os XMLs")->required();
    cmd->add_option("PLANILHA", *sheet, "Planilha .xlsx")->required();
    cmd->add_flag("--json", *json, "Imprime um objeto JSON em vez do texto");
    cmd->add_option("--xlsx", *xlsx, "Grava também os números faltando nesta planilha .xlsx")
        ->option_text("ARQUIVO");
    // The shared pointers are copied and stay valid until the parse runs this. exit_code is held
    // by reference and must outlive the parse.
    cmd->callback([&exit_code, folder, sheet, json, xlsx] {
        exit_code = run_comparar(*folder, *sheet, *json, *xlsx);
    });
}

}  // namespace conferexml::cli

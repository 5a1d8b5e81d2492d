/*
 * Adds up the note values of a folder tree and prints the authorized and cancelled sums apart, as
 * text or JSON. The scan fills one TotalsResult, and files it had to leave out make the run fail
 * without hiding the sums.
 */
#include <iostream>

#include "cli/cli_support.hpp"
#include "sys/format.hpp"
#include "totals/totals.hpp"

namespace conferexml::cli {
namespace {

int run_somar(const fs::path& folder, bool json) {
    if (auto problem = unusable_folder(folder)) {
        return fail(*problem, json);
    }
    TotalsResult r;
    {
        // The block ends the bar's life before the summary is printed.
        ProgressBar bar;
        try {
            r = sum_vnf_totals(folder, [&](double v) { bar.update(v); });
        } catch (const std::exception& e) {
            bar.finish();
            return fail(e.what(), json);
        }
    }
    // Worked out before the output is chosen, because JSON carries the failure inside its object
    // while text prints it after the summary.
    const std::optional<std::string> failure = left_out_failure(r.left_out);
    if (json) {
        Json out;
        out["authorized_count"] = r.authorized_count;
        out["authorized_total"] = r.authorized_total;
        out["cancelled_count"] = r.canceled_count;
        out["cancelled_total"] = r.canceled_total_value;
        out["series"] = series_json(r.series);
        add_left_out_json(out, r.left_out);
        if (failure) {
            return fail(*failure, json, std::move(out));
        }
        print_result_json(out);
        return kExitOk;
    }
    print_lines(totals_summary_lines(r));
    print_lines(discovery_report_lines(r.left_out));
    return failure ? fail(*failure, json) : kExitOk;
}

}  // namespace

void add_somar_command(CLI::App& app, int& exit_code) {
    auto* cmd =
        app.add_subcommand("somar",
                           "Soma os valores (vNF) dos XMLs de uma pasta e subpastas, separando os "
                           "autorizados dos que estão em pastas 'Canceladas', e lista as séries.");
    // The parse writes here after this function returns, so the callback shares ownership.
    auto folder = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("PASTA", *folder, "Pasta com os XMLs")->required();
    cmd->add_flag("--json", *json, "Imprime um objeto JSON em vez do texto");
    cmd->callback([&exit_code, folder, json] { exit_code = run_somar(*folder, *json); });
}

}  // namespace conferexml::cli

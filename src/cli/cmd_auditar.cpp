/*
 * Adds the `auditar` command and carries it out. A single AuditResult feeds the optional CSV and
 * workbook, the JSON object and the text report. The exports come before anything is printed on
 * standard output, so a failed export still leaves one JSON object there, with the error in it.
 * The findings then decide between exit status 0 and 1.
 */
#include <algorithm>
#include <iostream>

#include "audit/audit.hpp"
#include "audit/audit_report.hpp"
#include "audit/audit_xlsx.hpp"
#include "cli/cli_support.hpp"
#include "sys/format.hpp"

namespace conferexml::cli {
namespace {

// Note numbers are texts in every JSON of the command line: comparar's come
// from spreadsheet cells and need not be whole numbers.
Json number_json(long long number) {
    return format_integer(number);
}

Json numbers_json(const std::vector<long long>& numbers) {
    Json out = Json::array();
    for (long long n : numbers) {
        out.push_back(number_json(n));
    }
    return out;
}

// Each range becomes a two-element array of texts: from 7 to 9 gives ["7", "9"].
Json ranges_json(const std::vector<NumberRange>& ranges) {
    Json out = Json::array();
    for (const auto& r : ranges) {
        out.push_back({number_json(r.from), number_json(r.to)});
    }
    return out;
}

// Keeps only the paths, in the order of `notes`; the other fields of a note are not printed.
Json paths_json(const std::vector<AuditNote>& notes) {
    Json out = Json::array();
    for (const auto& n : notes) {
        out.push_back(n.path.string());
    }
    return out;
}

// Documents with a problem, by path, with their problem codes (sorted).
Json integrity_json(const AuditResult& r) {
    Json out = Json::array();
    for (const auto& finding : r.integrity) {
        std::vector<std::string> codes;
        for (IntegrityProblem p : finding.result.problems) {
            codes.emplace_back(integrity_code(p));
        }
        // Sorting by code makes the output independent of the order in which the problems were
        // found.
        std::sort(codes.begin(), codes.end());
        Json item;
        item["path"] = finding.file.path.string();
        item["key"] = finding.result.key;
        item["problems"] = std::move(codes);
        out.push_back(std::move(item));
    }
    return out;
}

// Keys in a fixed order, as scripts and people read them.
Json audit_json(const AuditResult& r) {
    // Json keeps insertion order, so the order of the assignments below is the order of the keys
    // in the output; moving one changes what readers see.
    Json sequences = Json::array();
    for (const auto& s : r.sequences) {
        Json seq;
        seq["issuer"] = s.issuer;
        seq["model"] = s.model;
        // A sequence without a series is reported as null, not as an empty text.
        seq["serie"] = s.serie ? Json(*s.serie) : Json(nullptr);
        seq["first"] = number_json(s.first);
        seq["last"] = number_json(s.last);
        seq["notes"] = s.notes;
        seq["gaps"] = ranges_json(s.gaps);
        seq["voided"] = ranges_json(s.voided);
        seq["repeated_numbers"] = numbers_json(s.repeated_numbers);
        Json repeated_files = Json::array();
        // files_of_repeated takes the position in repeated_numbers, not the note number, so both
        // have to be read with the same index.
        for (size_t i = 0; i < s.repeated_numbers.size(); ++i) {
            Json item;
            item["number"] = number_json(s.repeated_numbers[i]);
            Json paths = Json::array();
            for (const auto& file : s.files_of_repeated(i)) {
                paths.push_back(file.string());
            }
            item["paths"] = std::move(paths);
            repeated_files.push_back(std::move(item));
        }
        // Has the same order as "repeated_numbers", with the paths of the files added to each
        // number.
        seq["repeated_number_files"] = std::move(repeated_files);
        sequences.push_back(std::move(seq));
    }
    Json not_authorized = Json::array();
    for (const auto& n : r.not_authorized) {
        Json item;
        item["path"] = n.note.path.string();
        // Null when the note has no status code to report.
        item["cstat"] = n.cstat ? Json(*n.cstat) : Json(nullptr);
        not_authorized.push_back(std::move(item));
    }
    Json duplicates = Json::array();
    for (const auto& d : r.duplicate_files) {
        Json item;
        item["key"] = d.key;
        item["paths"] = paths_json(d.notes);
        duplicates.push_back(std::move(item));
    }
    Json failed = Json::array();
    for (const auto& f : r.failed) {
        Json item;
        item["path"] = f.path.string();
        item["error"] = f.error;
        failed.push_back(std::move(item));
    }
    Json out;
    out["sequences"] = std::move(sequences);
    out["cancelled_not_separated"] = paths_json(r.cancelled_not_separated);
    out["separated_without_event"] = paths_json(r.separated_without_event);
    out["not_authorized"] = std::move(not_authorized);
    out["test_environment"] = paths_json(r.test_environment);
    out["duplicate_files"] = std::move(duplicates);
    out["failed"] = std::move(failed);
    // Adds its two keys at this point, between "failed" and "integrity".
    add_left_out_json(out, r.left_out);
    out["integrity"] = integrity_json(r);
    out["integrity_checked"] = r.integrity_checked;
    return out;
}

// Each failure returns through fail with status 2. Before the audit has finished there is no
// result to pass along, so the JSON then holds only the schema and the error; after it, the
// findings go with the error.
int run_auditar(const fs::path& folder, bool json, const std::string& csv,
                const std::string& xlsx) {
    if (auto problem = unusable_folder(folder)) {
        return fail(*problem, json);
    }
    AuditResult r;
    {
        // Lives only for the audit: leaving the block clears the bar before an export error or the
        // report is written.
        ProgressBar bar;
        try {
            r = audit_notes(folder, [&](double v) { bar.update(v); });
        } catch (const std::exception& e) {
            // fail runs before the destructor of `bar`, and the line writer redraws a bar that is
            // still active, so it has to be cleared first.
            bar.finish();
            return fail(e.what(), json);
        }
    }
    // An empty path means the option was not given. A failed CSV ends the run before the workbook
    // is tried.
    if (!csv.empty()) {
        try {
            write_audit_csv(r, csv);
        } catch (const std::exception& e) {
            return fail(std::string("não foi possível exportar o CSV: ") + e.what(), json,
                        audit_json(r));
        }
    }
    // By now a requested CSV has been written, and it stays on disk even if the workbook fails.
    if (!xlsx.empty()) {
        try {
            write_audit_xlsx(r, xlsx);
        } catch (const std::exception& e) {
            return fail(std::string("não foi possível exportar a planilha: ") + e.what(), json,
                        audit_json(r));
        }
    }
    if (json) {
        print_result_json(audit_json(r));
    } else {
        std::cout << audit_text_report(r) << std::flush;
        // Needed only for the text output; the JSON has this count from add_left_out_json.
        if (r.left_out.other_case_files > 0) {
            print_lines({other_case_text(r.left_out.other_case_files)});
        }
    }
    return has_findings(r) ? kExitDifferences : kExitOk;
}

}  // namespace

void add_auditar_command(CLI::App& app, int& exit_code) {
    auto* cmd = app.add_subcommand(
        "auditar",
        "Audita o conteúdo dos XMLs de uma pasta e subpastas: quebras de numeração por série, "
        "canceladas fora da pasta 'Canceladas' e o contrário, notas não autorizadas ou de "
        "homologação, arquivos duplicados, arquivos com erro e a integridade das notas, eventos e "
        "inutilizações (chave de acesso, resumo do XML assinado, assinatura, certificado na "
        "emissão e protocolo; a cadeia do certificado até as raízes da ICP-Brasil e a revogação "
        "não são verificadas). Sai com 0 sem achados, 1 com achados e 2 quando a pasta não pode "
        "ser lida.");
    // CLI11 keeps references to the option variables and runs the callback after this function has
    // returned. Shared pointers copied into the callback keep the values alive until then; plain
    // locals would dangle.
    auto folder = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    auto csv = std::make_shared<std::string>();
    cmd->add_option("PASTA", *folder, "Pasta com os XMLs")->required();
    cmd->add_flag("--json", *json, "Imprime um objeto JSON em vez do texto");
    cmd->add_option("--csv", *csv, "Grava também os achados neste arquivo CSV")
        ->option_text("ARQUIVO");
    auto xlsx = std::make_shared<std::string>();
    cmd->add_option("--xlsx", *xlsx, "Grava também os achados nesta planilha .xlsx")
        ->option_text("ARQUIVO");
    // `exit_code` is captured by reference, so the caller's variable has to outlive the parsing.
    // The pointers are read only when the callback runs, after the options have been filled in.
    cmd->callback([&exit_code, folder, json, csv, xlsx] {
        exit_code = run_auditar(*folder, *json, *csv, *xlsx);
    });
}

}  // namespace conferexml::cli

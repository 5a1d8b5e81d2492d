// Writes the README's screenshots: each window is opened as a user would open
// it (through the launcher's commands and scripted dialogs) on generated
// sample data, set to the size its entry gives, then grabbed into a PNG.
//   QT_QPA_PLATFORM=offscreen conferexml-screenshots OUTPUT_FOLDER [SAMPLE_FOLDER]
// The windows show the sample's paths: scripts/screenshots passes a fixed
// SAMPLE_FOLDER so that every run draws the same pixels; without it the
// sample goes to a new temporary folder.
#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/launcher.hpp"
#include "audit/audit_fixtures.hpp"
#include "audit/audit_window.hpp"
#include "batch/batch_window.hpp"
#include "batch/result_table_window.hpp"
#include "comparison/comparison_window.hpp"
#include "gui_support.hpp"
#include "report/report_fixtures.hpp"
#include "report/report_window.hpp"
#include "support/temp_tree.hpp"
#include "tasks/tasks.hpp"
#include "totals/totals_window.hpp"
#include "ui/qt_text.hpp"
#include "xlsx/xlsx_test_support.hpp"

namespace fs = conferexml::fs;
using namespace conferexml;
using namespace conferexml::gui_testing;
using conferexml::testing::note_xml;
using conferexml::testing::write_file;
using conferexml::testing::write_numbers_sheet;

namespace {

// Folders of sample notes and spreadsheets, built fresh for every run.
struct Sample {
    fs::path totals;         // two series, one cancelled note
    fs::path compare;        // notes 101..108 of series 1
    fs::path compare_sheet;  // lists 101..106, 109, 110
    fs::path batch_root;     // one folder that agrees, one that does not, one without its sheet
    fs::path batch_sheets;
    fs::path audit;   // two series with breaks, a voiding, a cancellation left unseparated
    fs::path report;  // a month of NF-e and NFC-e of one shop, a cancelled note
};

void notes(const fs::path& folder, const std::string& serie, int first, int last,
           const std::vector<std::string>& values) {
    for (int n = first; n <= last; ++n) {
        const std::string number = std::to_string(n);
        const std::string& value = values[static_cast<size_t>(n - first) % values.size()];
        write_file(folder / ("35241112345678000190650" + serie + "00000" + number + ".xml"),
                   note_xml(serie, number, value));
    }
}

std::vector<std::string> numbers(int first, int last) {
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) {
        out.push_back(std::to_string(n));
    }
    return out;
}

Sample make_sample(const fs::path& root) {
    Sample s;
    const std::vector<std::string> values = {"157.90", "89.50", "1240.00", "32.75", "415.10"};
    s.totals = root / "Notas de novembro";
    notes(s.totals / "Loja Centro - serie 1", "1", 1, 14, values);
    notes(s.totals / "Loja Centro - serie 2", "2", 1, 9, values);
    notes(s.totals / "Loja Centro - serie 1" / "Canceladas", "1", 15, 15, {"64.90"});

    s.compare = root / "Loja Centro - serie 1";
    notes(s.compare, "1", 101, 108, values);
    s.compare_sheet = root / "serie 1.xlsx";
    auto listed = numbers(101, 106);
    listed.insert(listed.end(), {"109", "110"});
    write_numbers_sheet(s.compare_sheet, listed);

    s.batch_root = root / "Fechamento novembro";
    s.batch_sheets = root / "Planilhas novembro";
    notes(s.batch_root / "Loja Centro - serie 1", "1", 1, 40, values);
    write_numbers_sheet(s.batch_sheets / "serie 1.xlsx", numbers(1, 40));
    notes(s.batch_root / "Loja Centro - serie 2", "2", 1, 25, values);
    write_numbers_sheet(s.batch_sheets / "serie 2.xlsx", numbers(1, 27));
    notes(s.batch_root / "Loja Shopping - serie 3", "3", 1, 12, values);

    using namespace conferexml::audit_testing;
    s.audit = root / "Auditoria novembro";
    const auto audit_note = [&](const std::string& folder, const std::string& number,
                                const std::string& serie = "1", const std::string& model = "55",
                                const char* cstat = "100", const char* environment = "1") {
        NoteFields fields;
        fields.number = number;
        fields.serie = serie;
        fields.model = model;
        fields.cstat = cstat ? std::optional<std::string>(cstat) : std::nullopt;
        fields.environment = environment;
        write_file(s.audit / folder / (key_of(fields) + "-nfe.xml"), note_doc(fields));
        return key_of(fields);
    };
    for (int n = 1; n <= 30; ++n) {
        if (n == 7 || (n >= 12 && n <= 14) || n == 21) {
            continue;  // 12..14 voided below; 7 and 21 are breaks
        }
        audit_note("NFe - serie 1", std::to_string(n));
    }
    write_file(s.audit / "NFe - serie 1" / "inutilizacao-12-14.xml",
               voiding_doc(kIssuerA, "55", "1", "12", "14"));
    const std::string cancelled = audit_note("NFe - serie 1", "31");
    write_file(s.audit / "NFe - serie 1" / (cancelled + "-procEventoNFe.xml"),
               event_doc(cancelled));
    for (int n = 101; n <= 140; ++n) {
        if (n >= 118 && n <= 120) {
            continue;
        }
        audit_note("NFCe - serie 2", std::to_string(n), "2", "65");
    }
    audit_note("NFCe - serie 2", "141", "2", "65", nullptr);
    audit_note("NFCe - serie 2", "142", "2", "65", "100", "2");
    // Integrity: a total edited after signing, a note saved without its signature.
    const fs::path edited =
        s.audit / "NFe - serie 1" / (audit_note("NFe - serie 1", "20") + "-nfe.xml");
    write_file(edited, conferexml::testing::replaced(conferexml::testing::read_file(edited),
                                                     "<vNF>10.00</vNF>", "<vNF>100.00</vNF>"));
    NoteFields unsigned_note;
    unsigned_note.number = "143";
    unsigned_note.serie = "2";
    unsigned_note.model = "65";
    unsigned_note.signed_ = false;
    write_file(s.audit / "NFCe - serie 2" / (key_of(unsigned_note) + "-nfe.xml"),
               note_doc(unsigned_note));

    namespace rt = conferexml::report_testing;
    s.report = root / "Notas de novembro (relatório)";
    const std::vector<std::pair<const char*, const char*>> items = {{"5102", "157.90"},
                                                                    {"5405", "89.50"},
                                                                    {"5102", "1240.00"},
                                                                    {"6102", "32.75"},
                                                                    {"5405", "415.10"}};
    for (int n = 1; n <= 24; ++n) {
        rt::Note note;
        note.number = std::to_string(n);
        const bool nfce = n > 14;
        note.model = nfce ? "65" : "55";
        note.serie = nfce ? "2" : "1";
        note.name = "LOJA CENTRO LTDA";
        note.dhemi =
            "2026-11-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "T10:00:00-03:00";
        const auto& [cfop, value] = items[static_cast<size_t>(n) % items.size()];
        const std::string icms = nfce ? "0.00" : "18.00";
        note.items = {{cfop, value, "", "ICMS00", nfce ? "0.00" : value, icms}};
        note.payments = {{n % 3 == 0 ? "17" : (n % 3 == 1 ? "03" : "01"), value}};
        note.totals = {{{"vBC", nfce ? "0.00" : value},
                        {"vICMS", icms},
                        {"vProd", value},
                        {"vNF", value},
                        {"vTotTrib", "12.40"}}};
        const bool cancelled = n == 9 || n == 20;
        write_file(s.report / (nfce ? "NFCe" : "NFe") / (cancelled ? "Canceladas" : "") /
                       ("nota-" + note.number + ".xml"),
                   rt::note_doc(note));
    }
    return s;
}

bool every_row_tagged(QWidget* window) {
    auto* table = window->findChild<QTreeWidget*>();
    if (table == nullptr || table->topLevelItemCount() == 0) {
        return false;
    }
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        if (row_tags(table->topLevelItem(i)).empty()) {
            return false;
        }
    }
    return true;
}

struct Shot {
    const char* file;  // PNG written in the output folder
    QString title;     // the window grabbed, found by its title
    QSize size;        // the window's size in the picture
    // Opens the window as a user would; dialogs answer from `answers`.
    std::function<void(const Sample&, ScriptedDialogs& answers)> open;
    // The window shows its final state (default: as soon as it is open).
    std::function<bool(QWidget*)> ready = [](QWidget*) { return true; };
};

// One entry per screenshot, in README order. A new window needs one more
// entry here (and its sample data in make_sample).
const std::vector<Shot>& shots() {
    static const std::vector<Shot> list = {
        {"launcher.png", QStringLiteral("Seletor de Aplicativos XML"), QSize(242, 308),
         [](const Sample&, ScriptedDialogs&) {}},
        {"totais.png", QStringLiteral("Totais XML"), QSize(275, 243),
         [](const Sample& s, ScriptedDialogs& answers) {
             answers.folder_answers.push_back(s.totals);
             run_sum_xml();
         }},
        {"diferencas.png", QStringLiteral("Resultado da Comparação"), QSize(464, 450),
         [](const Sample& s, ScriptedDialogs& answers) {
             answers.folder_answers.push_back(s.compare);
             answers.file_answers.push_back(s.compare_sheet);
             run_compare_with_sheet();
         }},
        {"lote.png", QStringLiteral("Resultado da Comparação em Lote"), QSize(622, 236),
         [](const Sample& s, ScriptedDialogs& answers) {
             answers.folder_answers.push_back(s.batch_root);
             answers.folder_answers.push_back(s.batch_sheets);
             run_batch_compare();
         },
         every_row_tagged},
        {"auditoria.png", QStringLiteral("Auditoria de XMLs"), QSize(860, 692),
         [](const Sample& s, ScriptedDialogs& answers) {
             answers.folder_answers.push_back(s.audit);
             run_audit_xml();
         }},
        {"relatorio.png", QStringLiteral("Relatório do Mês"), QSize(960, 600),
         [](const Sample& s, ScriptedDialogs& answers) {
             answers.folder_answers.push_back(s.report);
             run_month_report();
         }},
    };
    return list;
}

bool take(const Shot& shot, const Sample& sample, const fs::path& out_dir) {
    ScriptedDialogs answers;
    shot.open(sample, answers);
    QWidget* window = nullptr;
    const bool shown = wait_until([&] {
        window = find_window(shot.title);
        return window != nullptr && shot.ready(window);
    });
    if (!shown) {
        std::fprintf(stderr, "screenshots: a janela \"%s\" não ficou pronta\n",
                     qPrintable(shot.title));
        return false;
    }
    for (const ShownBox& box : answers.boxes) {
        if (box.error) {
            std::fprintf(stderr, "screenshots: erro em \"%s\": %s\n", qPrintable(shot.title),
                         qPrintable(box.text));
            return false;
        }
    }
    // The picture's size does not follow the sample or the fonts; a window
    // that cannot shrink to it is grabbed as it is, and the table wants a
    // new size.
    window->resize(shot.size);
    // A few more polls, so that late status texts are in the picture too.
    wait_until([] { return false; }, 400);
    if (window->size() != shot.size) {
        std::fprintf(stderr, "screenshots: \"%s\" tem %dx%d, não %dx%d; ajuste o tamanho\n",
                     qPrintable(shot.title), window->width(), window->height(), shot.size.width(),
                     shot.size.height());
    }
    const fs::path file = out_dir / shot.file;
    if (!window->grab().save(path_to_qstring(file), "PNG")) {
        std::fprintf(stderr, "screenshots: não foi possível gravar %s\n", file.string().c_str());
        return false;
    }
    std::printf("%s\n", file.string().c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "uso: conferexml-screenshots PASTA_DE_SAIDA [PASTA_DOS_EXEMPLOS]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const fs::path out_dir = fs::absolute(argv[1]);
    fs::create_directories(out_dir);
    std::optional<conferexml::testing::TempDir> scratch;
    fs::path sample_dir;
    if (argc == 3) {
        // A folder of ours only: never write samples into one that has files.
        sample_dir = fs::absolute(argv[2]);
        std::error_code ec;
        if (fs::exists(sample_dir, ec) && !fs::is_empty(sample_dir, ec)) {
            std::fprintf(stderr, "screenshots: a pasta dos exemplos não está vazia: %s\n",
                         sample_dir.string().c_str());
            return 2;
        }
        fs::create_directories(sample_dir);
    } else {
        scratch.emplace();
        sample_dir = scratch->path();
    }
    const Sample sample = make_sample(sample_dir);

    QWidget* launcher = build_launcher();
    launcher->show();
    bool all_taken = true;
    for (const Shot& shot : shots()) {
        all_taken = take(shot, sample, out_dir) && all_taken;
        // Close what the shot opened; the launcher stays for the next one.
        for (QWidget* w : open_windows()) {
            if (w != launcher) {
                w->close();
            }
        }
        QCoreApplication::processEvents();
    }
    launcher->close();
    QCoreApplication::processEvents();
    join_all_tasks();
    return all_taken ? 0 : 1;
}

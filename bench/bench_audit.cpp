// The content audit against the totals scan, measured in the same run on the
// same files: both read every note whole, so the audit's own work (element
// positions, keys, events, the findings) is what the ratio shows.
//
//   bench_audit generate DIR FILES     write a corpus with events and voidings
//   bench_audit run DIR [REPS]         medians and the ratio
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "note_corpus.hpp"
#include "notes/discovery.hpp"
#include "totals/totals.hpp"

using namespace conferexml;
using namespace conferexml::bench;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The registered cancellation of a note, as the authority returns it.
std::string cancel_event(const std::string& key) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe versao=\"1.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento versao=\"1.00\"><infEvento Id=\"ID"
           "110111" +
           key +
           "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>12345678000195</CNPJ>"
           "<chNFe>" +
           key +
           "</chNFe><dhEvento>2026-11-14T11:00:00-03:00</dhEvento><tpEvento>"
           "110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento "
           "versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt>"
           "<xJust>Erro na digitacao dos dados</xJust></detEvento></infEvento></evento>"
           "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><verAplic>SP</verAplic>"
           "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e"
           "</xMotivo><chNFe>" +
           key +
           "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1"
           "</nSeqEvento><dhRegEvento>2026-11-14T11:00:01-03:00</dhRegEvento><nProt>"
           "135260000000002</nProt></infEvento></retEvento></procEventoNFe>";
}

// Beside every note in a Canceladas folder, the event file that cancels it.
size_t add_events(const std::vector<fs::path>& notes) {
    size_t written = 0;
    for (const auto& p : notes) {
        if (p.parent_path().filename() != "Canceladas") {
            continue;
        }
        const std::string doc = slurp(p);
        const auto at = doc.find("Id=\"NFe");
        if (at == std::string::npos || at + 7 + 44 > doc.size()) {
            continue;
        }
        const std::string key = doc.substr(at + 7, 44);
        std::ofstream out(p.parent_path() / (p.stem().string() + "-procEventoNFe.xml"),
                          std::ios::binary);
        out << cancel_event(key);
        ++written;
    }
    return written;
}

int run(const fs::path& dir, int reps) {
    const auto files = discover_note_files(dir, DiscoveryMode::whole_tree);
    std::printf("%zu files\n", files.size());
    std::vector<double> t_totals, t_audit, ratios;
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    AuditResult last;
    // Warm the page cache first. Each round times both back to back, in
    // alternating order, so a busy machine weighs on both alike; the median of
    // the rounds' ratios is the figure that counts.
    dup2(null_fd, 1);
    sum_vnf_totals(dir);
    for (int r = 0; r < reps; ++r) {
        double totals = 0.0, audit = 0.0;
        if (r % 2 == 0) {
            totals = seconds([&] { sum_vnf_totals(dir); });
            audit = seconds([&] { last = audit_notes(dir); });
        } else {
            audit = seconds([&] { last = audit_notes(dir); });
            totals = seconds([&] { sum_vnf_totals(dir); });
        }
        t_totals.push_back(totals);
        t_audit.push_back(audit);
        ratios.push_back(audit / totals);
    }
    std::fflush(stdout);
    dup2(saved, 1);
    const double m_totals = median(t_totals), m_audit = median(t_audit);
    const double n = static_cast<double>(files.size());
    std::printf("%-26s median %7.3f s  %9.0f files/s\n", "sum_vnf_totals", m_totals, n / m_totals);
    std::printf("%-26s median %7.3f s  %9.0f files/s\n", "audit_notes", m_audit, n / m_audit);
    std::printf("ratio audit / totals, median of %d rounds: %.2f   (target <= 1.30)\n", reps,
                median(ratios));
    std::printf(
        "findings: %zu sequences, %zu failed, %zu cancelled not separated, "
        "%zu separated without event\n",
        last.sequences.size(), last.failed.size(), last.cancelled_not_separated.size(),
        last.separated_without_event.size());
    std::printf("peak RSS: %.1f MiB\n", peak_rss_mib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "generate") {
        CorpusShape shape;
        shape.files = std::strtoul(argv[3], nullptr, 10);
        shape.series_folders = std::max<size_t>(2, shape.files / 2000);
        const auto written = write_corpus(argv[2], shape);
        const size_t events = add_events(written);
        std::printf("%zu notes and %zu events written under %s\n", written.size(), events, argv[2]);
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "run") {
        return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
    }
    std::fprintf(stderr, "usage: bench_audit generate DIR FILES | run DIR [REPS]\n");
    return 2;
}

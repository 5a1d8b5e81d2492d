// The content audit against the totals scan, measured in the same run on the
// same files: both read every note whole, so the audit's own work (element
// positions, keys, events, the findings, and the integrity check: both
// digests of infNFe, the certificate, the RSA verification) is what the
// ratio shows. The corpus is signed for real, so every verification runs
// to its end.
//
//   bench_audit generate DIR FILES     write a signed corpus with events
//   bench_audit run DIR [REPS]         medians and the ratio
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "audit/signed_fixtures.hpp"
#include "note_corpus.hpp"
#include "notes/discovery.hpp"
#include "totals/totals.hpp"

using namespace conferexml;
using namespace conferexml::bench;
namespace fs = conferexml::fs;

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
           "<xJust>Erro na digitacao dos dados</xJust></detEvento></infEvento><!--SIGNATURE-->"
           "</evento>"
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

// The issuer's certificate, valid when the corpus's notes were issued, on a
// key made for this run.
testing::SignerSpec corpus_signer_spec() {
    testing::SignerSpec spec;
    spec.cnpj = "12345678000195";
    spec.not_before = 1577836800;  // 2020-01-01
    spec.not_after = 2051222400;   // 2035-01-01
    return spec;
}

const testing::TestSigner& corpus_signer() {
    static const testing::TestSigner signer{corpus_signer_spec()};
    return signer;
}

// Every whole note and event signed as its issuer signs it, in place of the
// corpus's made-up signature and protocol digest; cut files are left as
// they are.
size_t sign_files(const fs::path& dir) {
    testing::SignSpec spec;
    spec.signer = &corpus_signer();
    size_t signed_files = 0;
    for (const auto& p : discover_note_files(dir, DiscoveryMode::whole_tree)) {
        std::string doc = slurp(p);
        const auto sig = doc.find("<Signature");
        if (sig != std::string::npos && doc.find("</nfeProc>") != std::string::npos) {
            doc.replace(sig, doc.find("</Signature>") + 12 - sig, "<!--SIGNATURE-->");
            const auto dig = doc.find("<digVal>") + 8;
            doc.replace(dig, doc.find("</digVal>") - dig, "@DIGVAL@");
        } else if (doc.find("<!--SIGNATURE-->") == std::string::npos) {
            continue;
        }
        std::ofstream(p, std::ios::binary) << testing::sign_document(doc, spec);
        ++signed_files;
    }
    return signed_files;
}

// Wall-clock and CPU seconds of fn(): on a machine shared with other work
// the CPU time of this process moves far less than the wall clock.
struct Timed {
    double wall = 0.0;
    double cpu = 0.0;
};

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Fn>
Timed timed(Fn&& fn) {
    const double cpu_start = cpu_seconds();
    Timed t;
    t.wall = seconds(fn);
    t.cpu = cpu_seconds() - cpu_start;
    return t;
}

int run(const fs::path& dir, int reps) {
    const auto files = discover_note_files(dir, DiscoveryMode::whole_tree);
    std::printf("%zu files\n", files.size());
    std::vector<double> t_totals, t_audit, ratios, c_totals, c_audit, cpu_ratios;
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    AuditResult last;
    // Warm the page cache first. Each round times both back to back, in
    // alternating order, so a busy machine weighs on both alike; the median of
    // the rounds' ratios is the figure that counts.
    dup2(null_fd, 1);
    sum_vnf_totals(dir);
    const double rss_after_totals = peak_rss_mib();
    for (int r = 0; r < reps; ++r) {
        Timed totals, audit;
        if (r % 2 == 0) {
            totals = timed([&] { sum_vnf_totals(dir); });
            audit = timed([&] { last = audit_notes(dir); });
        } else {
            audit = timed([&] { last = audit_notes(dir); });
            totals = timed([&] { sum_vnf_totals(dir); });
        }
        t_totals.push_back(totals.wall);
        t_audit.push_back(audit.wall);
        ratios.push_back(audit.wall / totals.wall);
        c_totals.push_back(totals.cpu);
        c_audit.push_back(audit.cpu);
        cpu_ratios.push_back(audit.cpu / totals.cpu);
    }
    std::fflush(stdout);
    dup2(saved, 1);
    const double m_totals = median(t_totals), m_audit = median(t_audit);
    const double n = static_cast<double>(files.size());
    std::printf("%-26s median %7.3f s  %9.0f files/s  cpu %7.3f s\n", "sum_vnf_totals", m_totals,
                n / m_totals, median(c_totals));
    std::printf("%-26s median %7.3f s  %9.0f files/s  cpu %7.3f s\n", "audit_notes", m_audit,
                n / m_audit, median(c_audit));
    std::printf(
        "ratio audit / totals, median of %d rounds: %.2f wall, %.2f cpu   (target <= 2.00)\n", reps,
        median(ratios), median(cpu_ratios));
    std::printf("integrity: %lld documents checked, %zu with a problem\n", last.integrity_checked,
                last.integrity.size());
    std::printf(
        "findings: %zu sequences, %zu failed, %zu cancelled not separated, "
        "%zu separated without event\n",
        last.sequences.size(), last.failed.size(), last.cancelled_not_separated.size(),
        last.separated_without_event.size());
    std::printf("peak RSS: %.1f MiB after the first totals scan, %.1f MiB at the end\n",
                rss_after_totals, peak_rss_mib());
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
        const size_t signed_files = sign_files(argv[2]);
        std::printf("%zu notes and %zu events written under %s, %zu signed\n", written.size(),
                    events, argv[2], signed_files);
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "run") {
        return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
    }
    std::fprintf(stderr, "usage: bench_audit generate DIR FILES | run DIR [REPS]\n");
    return 2;
}

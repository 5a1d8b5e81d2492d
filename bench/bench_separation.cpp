// The two separations on a generated tree of note files, each next to the
// floor it competes with:
//   counting task  vs  a walk that reads the first 4 KiB of every file;
//   fast variant   vs  a walk plus rename(2) of the same files.
// The tree is made once; between runs the moved files are put back (outside
// the timing), so every run sees the same tree. Medians of several runs.
//
//   bench_separation [--files N] [--runs R] [--root DIR] [--keep]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_measure.hpp"
#include "separation/separation.hpp"
#include "separation/series_counts.hpp"
#include "sys/log.hpp"
#include "tasks/message_queue.hpp"

namespace fs = conferexml::fs;
using namespace conferexml;
using conferexml::bench::median;
using conferexml::bench::seconds;

namespace {

// The root is erased before the corpus is made and again at the end unless keep is set, so it must
// name a directory whose contents may be lost.
struct Options {
    std::size_t files = 100000;
    int runs = 5;
    fs::path root = "/tmp/conferexml-bench-separation";
    bool keep = false;
};

// --- corpus ------------------------------------------------------------------

std::string digits(std::mt19937& rng, int n) {
    // Each digit takes one step of the shared generator, so adding or removing a call changes all
    // content made after it.
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('0' + rng() % 10));
    }
    return s;
}

// Random characters of the base64 alphabet, not an encoding of anything. It gives the fields their
// usual length and look without padding at the end.
std::string base64(std::mt19937& rng, int n) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The alphabet has 64 characters, so the index runs from 0 to 63 and never reaches the
        // terminating zero.
        s.push_back(kAlphabet[rng() % 64]);
    }
    return s;
}

// Builds the shape and size of a signature block; the digest, signature and certificate are random
// text that would not verify. The caller passes the Id of the signed element in ref, and the
// reference puts a # before it. The three random fields alone add 28 + 344 + 2400 = 2772 bytes to
// each document.
std::string signature(std::mt19937& rng, const std::string& ref) {
    return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/"
           "REC-xml-c14n-20010315\"/><SignatureMethod Algorithm=\"http://www.w3.org/2000/09/"
           "xmldsig#rsa-sha1\"/><Reference URI=\"#" +
           ref +
           "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/"
           "xmldsig#enveloped-signature\"/><Transform Algorithm=\"http://www.w3.org/TR/2001/"
           "REC-xml-c14n-20010315\"/></Transforms><DigestMethod Algorithm=\"http://www.w3.org/"
           "2000/09/xmldsig#sha1\"/><DigestValue>" +
           base64(rng, 28) + "</DigestValue></Reference></SignedInfo><SignatureValue>" +
           base64(rng, 344) + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" +
           base64(rng, 2400) + "</X509Certificate></X509Data></KeyInfo></Signature>";
}

// An NF-e (55) or NFC-e (65) with nfeProc wrapper, signature and protocol;
// each product line adds about 0.9 KB.
std::string make_note(std::mt19937& rng, const std::string& key, const std::string& serie,
                      int model, int items) {
    std::string s;
    // A rough upper size so that appending seldom has to move the string: 10 items reserve 15000
    // bytes.
    s.reserve(5000 + items * 1000);
    // The model and series elements stand in the ide block near the start, ahead of the product
    // lines, so their position does not depend on the number of items.
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nfeProc versao=\"4.00\" "
         "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe "
         "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe" +
         key + "\" versao=\"4.00\"><ide><cUF>35</cUF><cNF>" + digits(rng, 8) +
         "</cNF><natOp>VENDA DE MERCADORIA ADQUIRIDA DE TERCEIROS</natOp><mod>" +
         std::to_string(model) + "</mod><serie>" + serie + "</serie><nNF>" + digits(rng, 6) +
         "</nNF><dhEmi>2024-03-05T10:22:31-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
         "<cMunFG>3550308</cMunFG><tpImp>" +
         std::string(model == 65 ? "4" : "1") +
         "</tpImp><tpEmis>1</tpEmis><cDV>5</cDV><tpAmb>1</tpAmb><finNFe>1</finNFe>"
         "<indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi><verProc>SisVenda "
         "5.2.1</verProc></ide><emit><CNPJ>" +
         digits(rng, 14) +
         "</CNPJ><xNome>COMERCIO DE ALIMENTOS EXEMPLO LTDA</xNome><xFant>MERCADO EXEMPLO"
         "</xFant><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>123</nro><xBairro>CENTRO"
         "</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF><CEP>01001000</CEP>"
         "<cPais>1058</cPais><xPais>BRASIL</xPais><fone>1133334444</fone></enderEmit><IE>" +
         digits(rng, 12) + "</IE><CRT>3</CRT></emit>";
    // Only model 55 gets a recipient here; a model 65 note goes straight from the issuer to the
    // products.
    if (model == 55) {
        s += "<dest><CNPJ>" + digits(rng, 14) +
             "</CNPJ><xNome>CLIENTE EXEMPLO SA</xNome><enderDest><xLgr>AVENIDA PAULISTA"
             "</xLgr><nro>1000</nro><xBairro>BELA VISTA</xBairro><cMun>3550308</cMun><xMun>"
             "SAO PAULO</xMun><UF>SP</UF><CEP>01310100</CEP></enderDest><indIEDest>1"
             "</indIEDest><IE>" +
             digits(rng, 12) + "</IE></dest>";
    }
    // Item numbers start at 1. With zero items the loop adds nothing and the note has no det
    // element.
    for (int i = 1; i <= items; ++i) {
        s += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + digits(rng, 6) +
             "</cProd><cEAN>" + digits(rng, 13) +
             "</cEAN><xProd>PRODUTO DE EXEMPLO COM DESCRICAO LONGA " + digits(rng, 4) +
             "</xProd><NCM>22021000</NCM><CEST>0300700</CEST><CFOP>5102</CFOP><uCom>UN</uCom>"
             "<qCom>2.0000</qCom><vUnCom>4.5000000000</vUnCom><vProd>9.00</vProd><cEANTrib>" +
             digits(rng, 13) +
             "</cEANTrib><uTrib>UN</uTrib><qTrib>2.0000</qTrib><vUnTrib>4.5000000000"
             "</vUnTrib><indTot>1</indTot></prod><imposto><vTotTrib>2.10</vTotTrib><ICMS>"
             "<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>9.00</vBC><pICMS>18.00"
             "</pICMS><vICMS>1.62</vICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>9.00"
             "</vBC><pPIS>1.65</pPIS><vPIS>0.15</vPIS></PISAliq></PIS><COFINS><COFINSAliq>"
             "<CST>01</CST><vBC>9.00</vBC><pCOFINS>7.60</pCOFINS><vCOFINS>0.68</vCOFINS>"
             "</COFINSAliq></COFINS></imposto></det>";
    }
    // Each product line is worth 9.00, so 4 items give 36.00. A note without items is still given
    // 9.00, which keeps its total above zero.
    const std::string total = std::to_string(9 * std::max(items, 1)) + ".00";
    s += "<total><ICMSTot><vBC>" + total +
         "</vBC><vICMS>1.62</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP><vBCST>0.00"
         "</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>" +
         total +
         "</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII>"
         "<vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol><vPIS>0.15</vPIS><vCOFINS>0.68</vCOFINS>"
         "<vOutro>0.00</vOutro><vNF>" +
         total +
         "</vNF><vTotTrib>2.10</vTotTrib></ICMSTot></total><transp><modFrete>9</modFrete>"
         "</transp><pag><detPag><tPag>01</tPag><vPag>" +
         total +
         "</vPag></detPag></pag><infAdic><infCpl>Trib aprox R$ 2,10 Fonte: IBPT</infCpl>"
         "</infAdic></infNFe>";
    // Only model 65 carries this block with the QR code. It sits between infNFe and the signature
    // and repeats the key.
    if (model == 65) {
        s += "<infNFeSupl><qrCode><![CDATA[https://www.nfce.fazenda.sp.gov.br/qrcode?p=" + key +
             "|2|1|1|" + base64(rng, 40) +
             "]]></qrCode><urlChave>https://www.nfce.fazenda.sp.gov.br/consulta</urlChave>"
             "</infNFeSupl>";
    }
    // The reference must equal the Id written on infNFe above, NFe followed by the key. The
    // protocol after it names the same key, so the three places have to change together.
    s += signature(rng, "NFe" + key) +
         "</NFe><protNFe versao=\"4.00\"><infProt><tpAmb>1"
         "</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>" +
         key + "</chNFe><dhRecbto>2024-03-05T10:22:33-03:00</dhRecbto><nProt>" + digits(rng, 15) +
         "</nProt><digVal>" + base64(rng, 28) +
         "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt>"
         "</protNFe></nfeProc>\n";
    return s;
}

// The cancellation event filed as "{key}-Can.xml": it has no series element,
// so the series lookup reads it to the end.
std::string make_cancel_event(std::mt19937& rng, const std::string& key) {
    // The Id is ID110111, the key and 01; the signature call further down builds the same text
    // again and must stay equal to it. The event names the note through chNFe, so it can be made
    // from the key alone.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<procEventoNFe versao=\"1.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento versao=\"1.00\"><infEvento "
           "Id=\"ID110111" +
           key + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>" + digits(rng, 14) +
           "</CNPJ><chNFe>" + key +
           "</chNFe><dhEvento>2024-03-05T11:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
           "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
           "<descEvento>Cancelamento</descEvento><nProt>" +
           digits(rng, 15) +
           "</nProt><xJust>Erro na digitacao dos itens da nota fiscal</xJust></detEvento>"
           "</infEvento>" +
           signature(rng, "ID110111" + key + "01") +
           "</evento><retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><verAplic>SP_EVENTOS"
           "</verAplic><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e "
           "vinculado a NF-e</xMotivo><chNFe>" +
           key + "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><nProt>" +
           digits(rng, 15) + "</nProt></infEvento></retEvento></procEventoNFe>\n";
}

// The expected state of the tree, filled once by make_corpus and only read afterwards. Its paths
// are the original places of the files, which is what lets restore undo any run.
struct Corpus {
    std::vector<fs::path> notes;      // outside Canceladas: what the separations see
    // The two rename floors move exactly this list, and main compares its size with what the fast
    // variant reports.
    std::vector<fs::path> to_move;    // every file of a cancelled group
    // A set, because many moved files share a parent folder and each folder is to be removed once.
    std::set<fs::path> made_folders;  // Canceladas folders a run creates
    // Counts the files in notes only; the old events placed in Canceladas folders beforehand are
    // left out.
    std::uintmax_t bytes = 0;
};

// Binary mode keeps the bytes as they were built, so the size on disk agrees with the count in
// Corpus. An existing file is replaced.
void write(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary);
    out << content;
}

// Series folders of NF-e and NFC-e; 2.5% of the notes get a "-Can" event
// partner, 0.5% are lone "-Can" files, 0.3% are repeated in another folder,
// 0.1% are cut off; a few folders already hold a Canceladas folder.
Corpus make_corpus(const fs::path& root, std::size_t files) {
    // The fixed seed makes the choices repeatable, so one build gets the same corpus for the same
    // number of files.
    std::mt19937 rng(20240305);
    Corpus c;
    // Clears what an earlier run left, such as a kept tree or files still in Canceladas, which
    // would otherwise mix with the new notes.
    fs::remove_all(root);
    const int kFolders = 12;
    std::vector<fs::path> folders;
    for (int f = 0; f < kFolders; ++f) {
        // Folders 0, 3, 6 and 9 hold NF-e and the other eight hold NFC-e. The same test is
        // repeated in the loop below and must agree with this one.
        const bool nfce = f % 3 != 0;
        // Four folders go to each company. Folder 5 becomes "Empresa 2/2024-03 - nfce - serie 6".
        const fs::path folder =
            root / ("Empresa " + std::to_string(f / 4 + 1)) /
            ((nfce ? "2024-03 - nfce - serie " : "2024-03 - nfe - serie ") + std::to_string(f + 1));
        fs::create_directories(folder);
        folders.push_back(folder);
        // Folders 0, 4 and 8 start with 40 old events in Canceladas. They are written directly and
        // not through add, so they are in neither notes nor groups, and a walk that failed to skip
        // the folder would have extra files to handle.
        if (f % 4 == 0) {
            fs::create_directories(folder / "Canceladas");
            for (int i = 0; i < 40; ++i) {
                write(folder / "Canceladas" / ("antigo" + std::to_string(i) + "-Can.xml"),
                      make_cancel_event(rng, digits(rng, 44)));
            }
        }
    }
    // Groups reach across folders, as the name decides and not the place. The map is sorted, so
    // to_move has the same order each time for the same files.
    std::map<std::string, std::vector<fs::path>> groups;
    // Every file that the separations should see goes through here, which keeps the tree, the byte
    // count, the list and the groups in step.
    auto add = [&](const fs::path& file, const std::string& content) {
        write(file, content);
        c.bytes += content.size();
        c.notes.push_back(file);
        groups[base_name(file.filename().string())].push_back(file);
    };
    std::vector<std::pair<std::string, fs::path>> written;  // key, folder
    // The size of notes is the counter, and one pass adds one or two files. The second file is
    // guarded by the same limit, so the loop ends at exactly the requested number.
    while (c.notes.size() < files) {
        // The folder decides the series and the model too: folder 3 always yields series 4 as
        // NF-e.
        const std::size_t f = rng() % folders.size();
        const bool nfce = f % 3 != 0;
        const std::string serie = std::to_string(f + 1);
        // The key has 5 + 9 + 2 + 28 = 44 digits, with the model in the middle. So many random
        // digits make an accidental match between two notes practically impossible.
        const std::string key = "35240" + digits(rng, 9) + (nfce ? "65" : "55") + digits(rng, 28);
        // NFC-e get 0 to 4 product lines and NF-e get 4 to 38, so file sizes vary widely.
        const int items = nfce ? static_cast<int>(rng() % 5) : 4 + static_cast<int>(rng() % 35);
        // One roll from 0 to 999 picks a single case: 0 to 4 a lone event, 5 a cut file, 6 to 30 a
        // note with an event, 31 to 33 a repeated note, and the rest a plain note. The ranges must
        // not overlap.
        const unsigned roll = rng() % 1000;
        const fs::path folder = folders[f];
        if (roll < 5) {  // lone cancellation event
            add(folder / (key + "-Can.xml"), make_cancel_event(rng, key));
            continue;
        }
        std::string content = make_note(rng, key, serie, nfce ? 65 : 55, items);
        if (roll < 6) {  // cut off
            // The first 180 bytes end inside the Id attribute of infNFe, before the series
            // element, so no series can be found in such a file.
            content.resize(std::min<std::size_t>(content.size(), 180));
        }
        add(folder / (key + "-nfe.xml"), content);
        written.emplace_back(key, folder);
        if (roll >= 6 && roll < 31 && c.notes.size() < files) {
            add(folder / (key + "-nfe-Can.xml"), make_cancel_event(rng, key));
        } else if (roll >= 31 && roll < 34 && c.notes.size() < files) {
            // The next folder, with the last one wrapping round to the first. The copy keeps its
            // name and content, so its series is that of the first folder and not of the one it
            // lies in.
            const fs::path other = folders[(f + 1) % folders.size()];
            add(other / (key + "-nfe.xml"), content);
        }
    }
    // Decides group by group, once all files are known, because a partner or a copy may be added
    // after the note itself.
    for (const auto& [key, paths] : groups) {
        bool marked = false;
        for (const auto& p : paths) {
            // One marked name is enough to mark the whole group.
            marked = marked || has_cancel_mark(p.filename().string());
        }
        if (group_is_canceled(paths.size(), marked)) {
            // All members move, including the note that has no mark in its own name.
            for (const auto& p : paths) {
                c.to_move.push_back(p);
                // Checked while no run has moved anything yet, so the folders found here belong to
                // the corpus. They stay out of the set and restore leaves them alone.
                if (!fs::exists(p.parent_path() / "Canceladas")) {
                    c.made_folders.insert(p.parent_path() / "Canceladas");
                }
            }
        }
    }
    return c;
}

// Puts the moved files back and removes the Canceladas folders a run made.
void restore(const Corpus& c) {
    // Undoes a run by renaming each file back from the Canceladas folder beside its original
    // place. It must run after each step that may move files, and outside the timing.
    for (const auto& p : c.to_move) {
        const fs::path moved = p.parent_path() / "Canceladas" / p.filename();
        // A rename also fails when the file was never moved, and that is fine as long as it is in
        // its place. Only a file missing from there ends the benchmark, since later runs would see
        // a different tree.
        if (::rename(moved.c_str(), p.c_str()) != 0 && !fs::exists(p)) {
            std::fprintf(stderr, "não foi possível restaurar %s\n", p.c_str());
            std::exit(1);
        }
    }
    for (const auto& folder : c.made_folders) {
        // Removes only an empty folder, so the files have to be back first. A folder that the run
        // did not make is no error.
        fs::remove(folder);
    }
    ::sync();
}

// --- floors -----------------------------------------------------------------

// A plain pruned walk with entry types, like any careful tool would do.
std::vector<fs::path> plain_walk(const fs::path& root) {
    std::vector<fs::path> out;
    // An explicit stack takes the place of recursion, so deep trees do not use up the call stack.
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        // Moved into a local before pop_back, because the loop below pushes onto the same vector
        // and could move its elements.
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_directory()) {
                // Skipping the folder by name keeps files that are already set aside out of the
                // walk at any depth.
                if (entry.path().filename() != "Canceladas") {
                    stack.push_back(entry.path());
                }
            } else if (entry.path().extension() == ".xml") {
                out.push_back(entry.path());
            }
        }
    }
    return out;
}

void rename_all(const std::vector<fs::path>& to_move) {
    // Remembers the folders already dealt with, so mkdir is called once per folder and not once
    // per file.
    std::set<fs::path> ready;
    for (const auto& p : to_move) {
        const fs::path folder = p.parent_path() / "Canceladas";
        // The second member is true only when the folder is new to the set. The result of mkdir is
        // not needed: the folder may exist already, and if it could not be made the rename below
        // fails and ends the run.
        if (ready.insert(folder).second) {
            ::mkdir(folder.c_str(), 0777);
        }
        if (::rename(p.c_str(), (folder / p.filename()).c_str()) != 0) {
            std::perror("rename");
            std::exit(1);
        }
    }
}

// With `to_move`, the listed files are renamed after the reading.
std::uintmax_t walk_and_read_heads(const fs::path& root,
                                   const std::vector<fs::path>* to_move = nullptr) {
    std::uintmax_t total = 0;
    char buffer[4096];
    for (const auto& p : plain_walk(root)) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A file that cannot be opened is left out of the total and the walk goes on.
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A failed read returns -1, which would become a huge unsigned number if it were added
        // directly.
        total += n > 0 ? static_cast<std::uintmax_t>(n) : 0;
        ::close(fd);
    }
    // All reading is finished before the first rename, so the walk never sees a tree that is
    // changing under it.
    if (to_move != nullptr) {
        rename_all(*to_move);
    }
    return total;
}

void walk_and_rename(const fs::path& root, const std::vector<fs::path>& to_move) {
    // An empty walk means the tree is not there, and a time for it would be worthless. The walk
    // runs in full although its list is not used for the renames.
    if (plain_walk(root).empty()) {
        std::exit(1);
    }
    rename_all(to_move);
}

// --- measuring ------------------------------------------------------------

// A line of /proc/self/status in MiB ("VmRSS:" now, "VmHWM:" the peak).
double status_mib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        if (line.rfind(field, 0) == 0) {
            // strtod skips the blanks after the field name and stops at the unit. The value is in
            // KiB, so a line with 20480 gives 20 MiB.
            return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
        }
    }
    // Zero stands for a field that was not found or a file that could not be opened.
    return 0;
}

// Memory a routine adds at its peak over what the process already holds.
struct PeakMemory {
    PeakMemory() {
        // The temporary stream closes at the end of this statement, so the reset has taken effect
        // before the next line reads the base.
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
        base = status_mib("VmRSS:");
    }
    // The peak keeps rising with whatever the process does next, so this has to be read directly
    // after the measured routine.
    double added() const { return status_mib("VmHWM:") - base; }
    double base;
};

// The counting task logs to standard output; keep it off the terminal.
struct QuietStdout {
    // Redirects descriptor 1 itself and not just the stream, so output that bypasses stdio is
    // silenced as well. It lasts as long as the object lives.
    QuietStdout() {
        // Sends text printed earlier to the terminal before the switch.
        std::fflush(stdout);
        saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        // The buffered log must be written while descriptor 1 still points to /dev/null; after the
        // restore it would appear on the terminal.
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
    // Owned by this object, which closes it at the end, so an instance must not be copied.
    int saved;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value fails this test, falls through to the usage text
        // and ends with status 2.
        if (a == "--files" && i + 1 < argc) {
            // Steps over the value, so the loop does not take it for an option.
            o.files = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--runs" && i + 1 < argc) {
            o.runs = std::atoi(argv[++i]);
        } else if (a == "--root" && i + 1 < argc) {
            o.root = argv[++i];
        } else if (a == "--keep") {
            o.keep = true;
        } else {
            std::fprintf(stderr, "uso: %s [--files N] [--runs R] [--root DIR] [--keep]\n", argv[0]);
            std::exit(2);
        }
    }
    return o;
}

// Needs at least one run, because the smallest and largest element are dereferenced. A row with
// bytes 0 prints 0.0 MiB/s, which main uses for the steps whose work is renaming.
void print_row(const char* name, const std::vector<double>& runs, std::size_t items, double bytes) {
    const double m = median(runs);
    std::printf("%-34s median %8.3f s  (min %.3f, max %.3f)  %9.0f files/s  %8.1f MiB/s\n", name, m,
                *std::min_element(runs.begin(), runs.end()),
                *std::max_element(runs.begin(), runs.end()), items / m, bytes / m / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::printf("gerando %zu arquivos em %s ...\n", o.files, o.root.c_str());
    std::fflush(stdout);
    Corpus corpus;
    // The corpus is assigned through the reference, as seconds returns only the time.
    const double made = seconds([&] { corpus = make_corpus(o.root, o.files); });
    std::printf("corpus: %zu notas, %.0f MiB, %zu a mover (%.1f s)\n", corpus.notes.size(),
                corpus.bytes / 1048576.0, corpus.to_move.size(), made);

    // Warm the cache once so that every timed run reads from memory alike;
    // settle() keeps one step's write-back (access times, renames) out of
    // the next step's timing.
    walk_and_read_heads(o.root);
    auto settle = [] {
        ::sync();
        ::usleep(200 * 1000);
    };
    // Lets the writing of the whole corpus and the warming pass settle before the first
    // measurement.
    settle();
    std::vector<double> counting, heads, heads_and_moves, fast, renames;
    double counting_mib = 0;
    double fast_mib = 0;
    for (int r = 0; r < o.runs; ++r) {
        heads.push_back(seconds([&] { walk_and_read_heads(o.root); }));
        settle();

        // Declared outside the block because it is printed after standard output is back.
        std::size_t moved_count = 0;
        {
            // The block limits the redirection: when it closes, QuietStdout restores the output
            // for the progress line below.
            auto q = std::make_shared<MessageQueue>();
            QuietStdout quiet;
            // Created after the queue and the redirection, so what they hold is part of the base
            // and not charged to the task.
            const PeakMemory peak;
            counting.push_back(seconds([&] { separate_xml_worker(o.root, q); }));
            counting_mib = std::max(counting_mib, peak.added());
            // The queue is emptied after the worker has returned, so the handling of messages is
            // not in the timing, though the memory they hold while queued is in the peak.
            while (auto m = q->try_pop()) {
                const auto* complete = std::get_if<CompleteMessage>(&*m);
                if (const auto* counts =
                        complete ? payload_of<SeparationCounts>(complete->payload) : nullptr) {
                    // Adds up the cancelled notes over all series. The sum is only shown in the
                    // progress line and is not compared with to_move.
                    for (const auto& [s, n] : counts->canceled) {
                        moved_count += static_cast<std::size_t>(n);
                    }
                }
            }
        }
        restore(corpus);
        settle();
        // Reads the heads and then does the moves of to_move, a floor for a task that has to do
        // both.
        heads_and_moves.push_back(seconds([&] { walk_and_read_heads(o.root, &corpus.to_move); }));
        restore(corpus);
        settle();
        std::size_t moved = 0;
        const PeakMemory peak;
        fast.push_back(seconds([&] { separate_xml_files_fast(o.root, {}, &moved); }));
        fast_mib = std::max(fast_mib, peak.added());
        restore(corpus);
        settle();
        renames.push_back(seconds([&] { walk_and_rename(o.root, corpus.to_move); }));
        restore(corpus);
        settle();
        // The floor renames all of to_move, so the times compare only if the fast variant moved as
        // many files. On a mismatch the program stops with status 1 and leaves the restored tree
        // on disk for inspection.
        if (moved != corpus.to_move.size()) {
            std::fprintf(stderr, "a variante rápida moveu %zu de %zu\n", moved,
                         corpus.to_move.size());
            return 1;
        }
        std::printf(
            "run %d: counting %.3f  heads %.3f  fast %.3f  renames %.3f  (%zu canceladas "
            "contadas)\n",
            r + 1, counting.back(), heads.back(), fast.back(), renames.back(), moved_count);
        std::fflush(stdout);
    }

    // All files of the corpus and not only the moved ones, since each step has to walk over all of
    // them.
    const std::size_t n = corpus.notes.size();
    // A nominal 4 KiB for each file. Shorter files, such as the cut ones of 180 bytes, are counted
    // at the full size, so the MiB/s are for comparing rows.
    const double head_bytes = static_cast<double>(n) * 4096.0;
    std::printf("\n%zu arquivos, %d execuções, medianas:\n", n, o.runs);
    print_row("separate_xml_worker", counting, n, head_bytes);
    print_row("floor: walk + read 4 KiB", heads, n, head_bytes);
    print_row("floor: read 4 KiB + renames", heads_and_moves, n, head_bytes);
    print_row("separate_xml_files_fast", fast, n, 0);
    print_row("floor: walk + renames", renames, n, 0);
    // A quotient of two medians, so the two values may come from different rounds.
    std::printf("\nratio counting / read 4 KiB          %.2fx (target <= 1.3x)\n",
                median(counting) / median(heads));
    std::printf("ratio counting / read 4 KiB + renames %.2fx\n",
                median(counting) / median(heads_and_moves));
    std::printf("ratio fast / walk + renames          %.2fx (target <= 1.5x)\n",
                median(fast) / median(renames));
    std::printf("peak memory added: counting task %.1f MiB, fast variant %.1f MiB\n", counting_mib,
                fast_mib);
    // With --keep the tree remains after the last restore, but the next run on the same root
    // erases it before it starts.
    if (!o.keep) {
        fs::remove_all(o.root);
    }
    return 0;
}

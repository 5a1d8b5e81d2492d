/*
 * Generates folders of synthetic XML notes from a seed and measures the time and peak memory of
 * child processes. write_notes passes one generator through note_xml to the small text helpers, so
 * adding or removing a draw changes what is generated after it. For measuring, run_tool spawns an
 * outside program and run_forked runs a callable in a copy of this process. Both take the start
 * time just before creating the child and hand it to wait_child, which reaps the child and builds
 * the Timing.
 */
#pragma once
// What both ZIP benchmarks share: note-like XML files, timing and running the
// Info-ZIP tools they are measured against.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; run_tool passes environ on so that the child gets
// the same environment.
extern char** environ;

#include "bench_measure.hpp"
#include "sys/path.hpp"

namespace zip_bench {

namespace fs = conferexml::fs;

inline std::string digits(std::mt19937& rng, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s.push_back(static_cast<char>('0' + rng() % 10));
    }
    return s;
}

inline std::string base64ish(std::mt19937& rng, int count) {
    // Exactly 64 characters, so rng() % 64 can reach each of them but never the terminating zero.
    // The result is random text without = padding, not an encoding of real bytes.
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (int i = 0; i < count; ++i) {
        s.push_back(alphabet[rng() % 64]);
    }
    return s;
}

inline std::string money(std::mt19937& rng, int max_cents) {
    // Gives 1 to max_cents, so an amount is never 0.00; max_cents must be positive because it is
    // the divisor.
    const int cents = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_cents));
    std::string s = std::to_string(cents / 100) + ".";
    // The decimals are added one digit at a time to keep leading zeros: 1205 cents gives 12, then
    // 5 / 10 = 0 and 5, so 12.05.
    s += static_cast<char>('0' + cents % 100 / 10);
    s += static_cast<char>('0' + cents % 10);
    return s;
}

// An authorised NFC-e as a store's system saves it: header, items until the
// size is reached, totals, the issuer's signature (the certificate is the
// same on every note of a series, the signature value is not) and the
// authorisation. Returns the 44-digit access key through `key`.
inline std::string note_xml(std::mt19937& rng, int serie, int number, std::size_t size,
                            const std::string& certificate, std::string& key) {
    static const char* products[] = {"ARROZ TIPO 1 5KG",        "FEIJAO CARIOCA 1KG",
                                     "CAFE TORRADO 500G",       "LEITE INTEGRAL 1L",
                                     "ACUCAR REFINADO 1KG",     "OLEO DE SOJA 900ML",
                                     "MACARRAO ESPAGUETE 500G", "SABAO EM PO 1KG",
                                     "DETERGENTE 500ML",        "PAPEL HIGIENICO 12UN"};
    // 22 fixed digits, 3 for the series, 9 for the number, a 1 and 9 random digits make 44. Series
    // 1 and number 101 become 001 and 000000101. The series may have at most 3 digits and the
    // number 9: size() is unsigned, so a longer one wraps the subtraction and std::string throws.
    key = "3524011234567800019065" + std::string(3 - std::to_string(serie).size(), '0') +
          std::to_string(serie) + std::string(9 - std::to_string(number).size(), '0') +
          std::to_string(number) + "1" + digits(rng, 9);
    // Days run from 10 to 27, hours from 10 to 21 and minutes from 10 to 59; starting at 10 gives
    // two digits without padding.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
        "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe "
        "xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
        "<infNFe versao=\"4.00\" Id=\"NFe" +
        key + "\"><ide><cUF>35</cUF><cNF>" + digits(rng, 8) +
        "</cNF><natOp>VENDA AO CONSUMIDOR</natOp><mod>65</mod><serie>" + std::to_string(serie) +
        "</serie><nNF>" + std::to_string(number) + "</nNF><dhEmi>2024-01-" +
        std::to_string(10 + rng() % 18) + "T" + std::to_string(10 + rng() % 12) + ":" +
        std::to_string(10 + rng() % 50) +
        ":00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
        "<cMunFG>3550308</cMunFG><tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>" +
        digits(rng, 1) +
        "</cDV><tpAmb>1</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres>"
        "<procEmi>0</procEmi><verProc>PDV 3.2.1</verProc></ide><emit><CNPJ>12345678000190</CNPJ>"
        "<xNome>SUPERMERCADO EXEMPLO LTDA</xNome><xFant>MERCADO EXEMPLO</xFant><enderEmit>"
        "<xLgr>AVENIDA PAULISTA</xLgr><nro>1000</nro><xBairro>BELA VISTA</xBairro>"
        "<cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF><CEP>01310100</CEP></enderEmit>"
        "<IE>123456789110</IE><CRT>1</CRT></emit>";
    int item = 0;
    // 2600 bytes are held back for the text after the items, added on the left because size - 2600
    // would wrap for a smaller size. With size 9000, items are added until xml holds at least 6400
    // bytes; with 3000 the header alone passes 400, and item == 0 still forces one item. The size
    // is a target, not a limit.
    while (xml.size() + 2600 < size || item == 0) {
        ++item;
        // Drawn once and used for both unit price and line total, which agree because the quantity
        // is 1.0000.
        const std::string value = money(rng, 30000);
        xml += "<det nItem=\"" + std::to_string(item) + "\"><prod><cProd>" + digits(rng, 6) +
               "</cProd><cEAN>789" + digits(rng, 10) + "</cEAN><xProd>" + products[rng() % 10] +
               "</xProd><NCM>" + digits(rng, 8) +
               "</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>" + value +
               "</vUnCom><vProd>" + value +
               "</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN"
               "</uTrib><qTrib>1.0000</qTrib><vUnTrib>" +
               value +
               "</vUnTrib><indTot>1</indTot>"
               "</prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102>"
               "</ICMS><PIS><PISOutr><CST>99</CST><vBC>0.00</vBC><pPIS>0.0000</pPIS><vPIS>0.00"
               "</vPIS></PISOutr></PIS><COFINS><COFINSOutr><CST>99</CST><vBC>0.00</vBC>"
               "<pCOFINS>0.0000</pCOFINS><vCOFINS>0.00</vCOFINS></COFINSOutr></COFINS></imposto>"
               "</det>";
    }
    // Drawn on its own rather than summed from the items, then reused so that vProd, vNF and vPag
    // agree.
    const std::string total = money(rng, 500000);
    xml += "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vProd>" + total +
           "</vProd><vDesc>0.00</vDesc><vNF>" + total +
           "</vNF></ICMSTot></total><transp>"
           "<modFrete>9</modFrete></transp><pag><detPag><tPag>0" +
           std::to_string(1 + rng() % 4) + "</tPag><vPag>" + total +
           "</vPag></detPag></pag></infNFe><infNFeSupl><qrCode>"
           "https://www.nfce.fazenda.sp.gov.br/qrcode?p=" +
           key + "|2|1|1|" + base64ish(rng, 40) +
           "</qrCode></infNFeSupl><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
           "<SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/"
           "REC-xml-c14n-20010315\"/><SignatureMethod Algorithm=\"http://www.w3.org/2000/09/"
           "xmldsig#rsa-sha1\"/><Reference URI=\"#NFe" +
           key + "\"><DigestValue>" + base64ish(rng, 28) +
           "</DigestValue></Reference></SignedInfo><SignatureValue>" + base64ish(rng, 344) +
           "</SignatureValue><KeyInfo><X509Data><X509Certificate>" + certificate +
           "</X509Certificate></X509Data></KeyInfo></Signature></NFe><protNFe "
           "versao=\"4.00\"><infProt><tpAmb>1</tpAmb><verAplic>SP_NFCE_PL_009_V400</verAplic>"
           "<chNFe>" +
           key + "</chNFe><dhRecbto>2024-01-15T10:00:00-03:00</dhRecbto><nProt>1" +
           digits(rng, 14) + "</nProt><digVal>" + base64ish(rng, 28) +
           "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt>"
           "</protNFe></nfeProc>";
    return xml;
}

// Writes `count` notes of 3-10 KB into `folder`; returns their total size.
inline std::uint64_t write_notes(const fs::path& folder, int serie, int first, int count,
                                 unsigned seed) {
    fs::create_directories(folder);
    std::mt19937 rng(seed);
    const std::string certificate = base64ish(rng, 1600);
    std::uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        std::string key;
        const std::size_t size = 3000 + rng() % 7000;
        const std::string xml = note_xml(rng, serie, first + i, size, certificate, key);
        // The key contains the series and number, so the notes of one call get different file
        // names. The temporary stream closes at the end of the statement, before the next note is
        // generated.
        std::ofstream(folder / (key + "-nfce.xml"), std::ios::binary) << xml;
        bytes += xml.size();
    }
    return bytes;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Timing {
    double seconds = 0;
    // Filled from ru_maxrss, which Linux reports in KiB.
    long peak_rss_kib = 0;
};

// Waits for `pid`; throws unless it exits with 0. The child's own peak memory
// comes from wait4.
inline Timing wait_child(pid_t pid, std::chrono::steady_clock::time_point start,
                         const std::string& what) {
    int status = 0;
    rusage usage{};
    // The order matters: status means something only after wait4 succeeds, and WEXITSTATUS only
    // after WIFEXITED. A child killed by a signal counts as failed too.
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(what + " failed");
    }
    return {seconds_since(start), usage.ru_maxrss};
}

// Runs argv in `cwd` with its standard output discarded.
inline Timing run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
    // After the script, sh -c takes the next argument as $0 and the rest as $@. With cwd "/tmp/a
    // b" and argv zip, x.zip, y, the shell enters "/tmp/a b" and executes zip x.zip y; the quotes
    // keep spaces intact. exec replaces the shell, so the pid waited for is the tool itself. If cd
    // fails, the shell exits nonzero and wait_child throws.
    std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd.string()};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char*> argp;
    for (auto& a : args) {
        // These point into args, so args must not change from here on; the insert above can move
        // its strings and has to come first.
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so the tool's error messages still appear.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This covers starting sh only; a tool that sh cannot find ends as a nonzero exit in
    // wait_child.
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return wait_child(pid, start, argv[0]);
}

// Runs `work` in a forked child, so its peak memory is its own.
inline Timing run_forked(const std::function<void()>& work) {
    // Text still buffered here would be copied into the child and printed twice.
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            _exit(1);
        }
        std::fflush(stdout);
        // _exit skips the exit handlers and static destructors inherited from the parent. It does
        // not flush stdio either, hence the flush before it.
        _exit(0);
    }
    return wait_child(pid, start, "engine");
}

using conferexml::bench::median;

inline long max_of(const std::vector<long>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace zip_bench

#pragma once
// The small tree whose every figure of the report is known, shared by the
// engine's and the command line's tests.
#include <string>
#include <vector>

#include "report_fixtures.hpp"
#include "support/temp_tree.hpp"
#include "sys/path.hpp"

namespace conferexml::report_testing {

namespace fs = conferexml::fs;
using conferexml::testing::TempDir;
using conferexml::testing::write_file;

// ---- The tree ---------------------------------------------------------------
//
// Issuer A (CNPJ with a leading zero), model 55, series 1, November 2026:
//   1  authorised, two CFOPs, PIX 100.00 + cash 40.50          vNF 140.50
//   2  authorised, vST 25.00, PIX 200.00 + code 20 25.00        vNF 225.00
//   3  cancelled by a registered event (in the month's folder)  vNF  80.00
//   4  cancelled: in Canceladas                                 vNF  20.00
//   5  denied (110)                                             vNF  60.00
//   8  test environment                                         vNF   5.00
//   9  without protocol                                         vNF   7.00
// Issuer B (CPF with a leading zero), model 65, series 2, no dhEmi:
//   6  authorised, vICMSST 1.50, payment 99 15.00              vNF  15.00
// Files the report cannot use: three decimals (10), no ICMSTot (11), a
// non-numeric vFrete (12).

struct Tree {
    TempDir dir;
    std::vector<Note> notes;
    fs::path month() const { return dir / "2026-11"; }
};

inline Note note1() {
    Note n;
    n.number = "1";
    n.items = {{"5102", "100.00", "10.00", "ICMS00", "90.00", "16.20"},
               {"5405", "50.50", "", "ICMS60", "", ""}};
    n.payments = {{"17", "100.00"}, {"01", "40.50"}};
    n.totals = {{{"vBC", "90.00"},
                 {"vICMS", "16.20"},
                 {"vST", "0.00"},
                 {"vProd", "150.50"},
                 {"vFrete", "0.00"},
                 {"vDesc", "10.00"},
                 {"vNF", "140.50"},
                 {"vTotTrib", "12.34"}}};
    return n;
}

inline Note simple(const std::string& number, const std::string& vnf) {
    Note n;
    n.number = number;
    n.dhemi = "2026-11-1" + number + "T09:00:00-03:00";
    n.items = {{"5102", vnf, "", "ICMS00", "0.00", "0.00"}};
    n.payments = {{"01", vnf}};
    n.totals = {{{"vProd", vnf}, {"vNF", vnf}}};
    return n;
}

inline void build_tree(Tree& t) {
    const fs::path m = t.month();
    write_file(m / "nota1.xml", note_doc(note1()));

    Note n2;
    n2.number = "2";
    n2.dhemi = "2026-11-30T23:59:59-03:00";
    n2.items = {{"5102", "200.00", "", "ICMS10", "200.00", "36.00"}};
    n2.payments = {{"17", "200.00"}, {"20", "25.00"}};
    n2.totals = {{{"vBC", "200.00"},
                  {"vICMS", "36.00"},
                  {"vST", "25.00"},
                  {"vProd", "200.00"},
                  {"vIPI", "0.00"},
                  {"vNF", "225.00"}}};
    write_file(m / "nota2.xml", note_doc(n2));

    const Note n3 = simple("3", "80.00");
    write_file(m / "nota3.xml", note_doc(n3));
    write_file(m / "nota3-procEventoNFe.xml", cancellation_doc(key_of(n3)));

    write_file(m / "Canceladas" / "nota4.xml", note_doc(simple("4", "20.00")));

    Note n5 = simple("5", "60.00");
    n5.cstat = "110";
    write_file(m / "nota5.xml", note_doc(n5));

    Note n6;
    n6.number = "6";
    n6.issuer = kIssuerCpf;
    n6.issuer_as_cpf = true;
    n6.name = "MARIA";
    n6.model = "65";
    n6.serie = "2";
    n6.dhemi.clear();
    n6.items = {{"5102", "15.00", "", "ICMSSN102", "", ""}};
    n6.payments = {{"99", "15.00"}};
    n6.totals = {{{"vICMSST", "1.50"}, {"vProd", "15.00"}, {"vNF", "15.00"}}};
    write_file(m / "nfce" / "nota6.xml", note_doc(n6));

    Note n8 = simple("8", "5.00");
    n8.environment = "2";
    write_file(m / "nota8.xml", note_doc(n8));

    Note n9 = simple("9", "7.00");
    n9.cstat.reset();
    write_file(m / "nota9.xml", note_doc(n9));

    Note n10 = simple("7", "10.00");
    n10.items[0].vprod = "10.005";
    write_file(m / "ruins" / "tres_casas.xml", note_doc(n10));
    Note n11 = simple("7", "10.00");
    n11.totals.reset();
    write_file(m / "ruins" / "sem_icmstot.xml", note_doc(n11));
    Note n12 = simple("7", "10.00");
    n12.totals->insert(n12.totals->begin(), {"vFrete", "dez"});
    write_file(m / "ruins" / "frete.xml", note_doc(n12));
    // Neither a note nor an error: not read as a note.
    write_file(m / "leia-me.txt", "notas de novembro");
}

}  // namespace conferexml::report_testing

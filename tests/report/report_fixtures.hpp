/*
 * Builds NFe documents as text from plain structs whose defaults describe an authorised note. A
 * test fills in a Note and passes it to note_doc, which takes the access key from key_of and
 * writes it both into the Id and into the protocol. cancellation_doc needs that same key, so it
 * has to be taken after the last change to the note. Values are pasted in without escaping or
 * checks, and many optional ones drop their element when empty, through element().
 */
#pragma once
// Small note documents for the report tests: issuer, ide, items with their
// ICMS group, ICMSTot values and payments, each given as text so a test can
// write any value the layout allows or not.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace conferexml::report_testing {

inline constexpr const char* kIssuerA = "01234567000189";  // a leading zero
inline constexpr const char* kIssuerCpf = "00123456789";

// Fills with zeros on the left. The comparison comes before the subtraction because the sizes are
// unsigned and would wrap; a text longer than the width is returned uncut.
inline std::string pad(const std::string& s, std::size_t width) {
    return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// Tests fill this by position, so the order of the fields must stay: CFOP, vProd, vDesc, group,
// vBC, vICMS.
struct Item {
    std::string cfop;
    std::string vprod;
    std::string vdesc;  // "" leaves it out
    std::string icms_group = "ICMS00";
    std::string vbc;    // "" leaves it out
    std::string vicms;  // "" leaves it out
};

struct Payment {
    std::string tpag;
    std::string vpag;
};

struct Note {
    std::string number;
    std::string issuer = kIssuerA;
    bool issuer_as_cpf = false;
    std::string name = "LOJA A";
    std::string model = "55";
    std::string serie = "1";
    std::string dhemi = "2026-11-03T10:00:00-03:00";  // "" leaves it out
    std::string demi;                                 // "" leaves it out
    std::string environment = "1";
    std::optional<std::string> cstat = "100";  // nullopt: a bare NFe, no protocol
    std::vector<Item> items;
    std::vector<Payment> payments;
    // ICMSTot's children in order, as written; nullopt leaves out ICMSTot.
    std::optional<std::vector<std::pair<std::string, std::string>>> totals =
        std::vector<std::pair<std::string, std::string>>{};
    // Pasted in as it stands. It has no effect when cstat is nullopt, because no nfeProc is
    // written then.
    std::string after_protocol;  // appended inside nfeProc after protNFe
};

// Gives 44 digits as long as no field exceeds its width: 6 + 14 + 2 + 3 + 9 + 9 + 1. Issuer
// 00123456789, model 65, series 2 and number 6 give 352611 00000123456789 65 002 000000006
// 100000001 0. The first six digits are fixed and do not follow dhemi, and the last one is a
// constant.
inline std::string key_of(const Note& n) {
    return "352611" + pad(n.issuer, 14) + pad(n.model, 2) + pad(n.serie, 3) + pad(n.number, 9) +
           "100000001" + "0";
}

inline std::string element(const std::string& name, const std::string& value) {
    return value.empty() ? std::string() : "<" + name + ">" + value + "</" + name + ">";
}

inline std::string note_doc(const Note& n) {
    const std::string key = key_of(n);
    std::string doc = "<infNFe versao=\"4.00\" Id=\"NFe" + key + "\"><ide><cUF>35</cUF><mod>" +
                      n.model + "</mod><serie>" + n.serie + "</serie><nNF>" + n.number + "</nNF>" +
                      element("dEmi", n.demi) + element("dhEmi", n.dhemi) + "<tpAmb>" +
                      n.environment + "</tpAmb></ide><emit>" +
                      (n.issuer_as_cpf ? element("CPF", n.issuer) : element("CNPJ", n.issuer)) +
                      element("xNome", n.name) + "<enderEmit><xLgr>Rua</xLgr></enderEmit></emit>";
    int i = 0;
    for (const Item& item : n.items) {
        const std::string n_item = std::to_string(++i);
        // The PIS group has a vBC of its own, 1.00, beside the one in the ICMS group. A reader
        // that matched element names without looking at their parents would mix the two.
        doc += "<det nItem=\"" + n_item + "\"><prod><cProd>" + n_item +
               "</cProd><xProd>Produto</xProd>" + element("CFOP", item.cfop) +
               element("vProd", item.vprod) + element("vDesc", item.vdesc) +
               "</prod><imposto><vTotTrib>0.00</vTotTrib><ICMS><" + item.icms_group +
               "><orig>0</orig>" + element("vBC", item.vbc) + element("vICMS", item.vicms) + "</" +
               item.icms_group + "></ICMS><PIS><PISAliq><vBC>1.00</vBC><vPIS>9.99</vPIS>" +
               "</PISAliq></PIS></imposto></det>";
    }
    if (n.totals) {
        doc += "<total><ICMSTot>";
        // Written without element(), so an empty value leaves an empty element instead of none. An
        // empty list still gives an empty ICMSTot, which differs from leaving it out.
        for (const auto& [name, value] : *n.totals) {
            doc += "<" + name + ">" + value + "</" + name + ">";
        }
        doc += "</ICMSTot></total>";
    }
    doc += "<transp><modFrete>9</modFrete></transp><pag>";
    for (const Payment& p : n.payments) {
        doc += "<detPag>" + element("tPag", p.tpag) + element("vPag", p.vpag) + "</detPag>";
    }
    doc += "<vTroco>0.00</vTroco></pag></infNFe>";
    const std::string nfe = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + doc +
                            "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/>"
                            "</Signature></NFe>";
    if (!n.cstat) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nfe;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\">" +
           nfe + "<protNFe versao=\"4.00\"><infProt><tpAmb>" + n.environment + "</tpAmb><chNFe>" +
           key + "</chNFe><nProt>135260000000001</nProt><cStat>" + *n.cstat +
           "</cStat><xMotivo>x</xMotivo></infProt></protNFe>" + n.after_protocol + "</nfeProc>";
}

// The registered cancellation of `key`, as the authority returns it.
inline std::string cancellation_doc(const std::string& key, const std::string& cstat = "135") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe versao=\"1.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento versao=\"1.00\"><infEvento "
           "Id=\"ID110111" +
           key + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><chNFe>" + key +
           "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></evento>"
           "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><cStat>" +
           cstat + "</cStat><xMotivo>Evento registrado</xMotivo><chNFe>" + key +
           "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento></infEvento>"
           "</retEvento></procEventoNFe>";
}

// A note with every value the report reads: three items (two CFOPs, three
// ICMS groups), a payment split between PIX and cash, every ICMSTot value.
inline Note full_note() {
    Note n;
    n.number = "000123";
    // The totals follow from the items: vProd 100.00 + 50.50 + 30.00 = 180.50, vBC 90.00 + 30.00,
    // vICMS 16.20 + 5.40. vNF is 180.50 - 10.00 + 4.00 + 1.00 + 2.00 + 3.00 + 0.50 = 181.00, so a
    // change to one figure affects others.
    n.items = {{"5102", "100.00", "10.00", "ICMS00", "90.00", "16.20"},
               {"5405", "50.50", "", "ICMS60", "", ""},
               {"5102", "30.00", "", "ICMSSN900", "30.00", "5.40"}};
    n.payments = {{"17", "100.00"}, {"01", "70.50"}};
    n.totals = {{{"vBC", "120.00"},
                 {"vICMS", "21.60"},
                 {"vICMSDeson", "0.00"},
                 {"vBCST", "0.00"},
                 {"vST", "4.00"},
                 {"vProd", "180.50"},
                 {"vFrete", "1.00"},
                 {"vSeg", "2.00"},
                 {"vDesc", "10.00"},
                 {"vII", "0.00"},
                 {"vIPI", "3.00"},
                 {"vPIS", "0.65"},
                 {"vCOFINS", "3.00"},
                 {"vOutro", "0.50"},
                 {"vNF", "181.00"},
                 {"vTotTrib", "12.34"}}};
    return n;
}

}  // namespace conferexml::report_testing

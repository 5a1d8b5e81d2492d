/*
 * Builds synthetic invoice XML and spreads it over a tree of series folders. write_corpus draws
 * each note's size, total and fate from one generator seeded by the shape, and make_note then
 * fills the document from a second generator seeded by the shape's seed and the note's number. A
 * note's content thus depends on its own arguments and not on the notes made before it. The same
 * shape gives the same tree with the same build, and files already under the root are overwritten
 * by name but not cleared away.
 */
#include "note_corpus.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <random>

namespace conferexml::bench {
namespace {

// Rounds to two decimals with a point in any locale, as the XML amounts need: 0.45 gives "0.45"
// and 3 gives "3.00". The buffer is ample for the amounts used here.
std::string fixed2(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

// Picks n characters at random and encodes nothing, so no padding appears. Each character takes
// one draw, so changing a length shifts the random fields that follow in the same note.
std::string base64ish(std::mt19937& rng, size_t n) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kAlphabet[rng() % 64]);
    }
    return s;
}

// Pads on the left with zeros and does not cut: "7" to width 3 is "007", "1234" stays whole. The
// comparison comes first because the unsigned subtraction would wrap for longer text.
std::string padded(const std::string& s, size_t width) {
    return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// The key the note's own fields make (state, month, issuer, model, series,
// number, emission type, code), with its modulo-11 check digit.
std::string access_key(const std::string& cnf, int model, const std::string& serie,
                       unsigned number) {
    // The parts take 6 + 14 + 2 + 3 + 9 + 1 + 8 = 43 digits, provided the model has two digits and
    // the series at most three. The fixed parts repeat the state, the emission month and the
    // issuer's CNPJ written in make_note, so a change there must be made here too.
    const std::string first =
        "352611"
        "12345678000195" +
        std::to_string(model) + padded(serie, 3) + padded(std::to_string(number), 9) + "1" + cnf;
    int total = 0;
    for (size_t k = 0; k < first.size(); ++k) {
        // Weights run from the right as 2, 3 and so on to 9, then start again at 2. The
        // subtraction of '0' needs every character, the series included, to be a digit.
        total += (first[first.size() - 1 - k] - '0') * static_cast<int>(2 + k % 8);
    }
    // The digit comes out between 1 and 11, and 10 and 11 become 0. A total of 245 leaves 3, so
    // the digit is 8; a remainder of 0 or 1 gives 0.
    const int digit = 11 - total % 11;
    return first + static_cast<char>('0' + (digit >= 10 ? 0 : digit));
}

}  // namespace

std::string make_note(unsigned number, const std::string& serie, int model, int items, double total,
                      unsigned seed) {
    // The product wraps in unsigned arithmetic. As the factor is odd, different numbers give
    // different generator seeds under one seed.
    std::mt19937 rng(seed ^ (number * 2654435761u));
    // Ranges from 10000000 to 99999998, so it has the eight digits the key expects. It is the
    // first draw, so two calls with the same number and seed get the same code, whatever their
    // item count.
    const std::string cnf = std::to_string(10000000 + rng() % 89999999);
    const std::string key = access_key(cnf, model, serie, number);
    std::string x;
    // A rough size estimate that only saves reallocations.
    x.reserve(4096 + static_cast<size_t>(items) * 1100);
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The signature's Reference URI further down repeats this Id, so both must be built from the
    // same key.
    x += "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe "
         "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe" +
         key + "\">";
    // The series is written here without zeros but padded in the key. key.substr(43) is the check
    // digit, which relies on the key being 44 characters long.
    x += "<ide><cUF>35</cUF><cNF>" + cnf + "</cNF><natOp>VENDA DE MERCADORIA</natOp><mod>" +
         std::to_string(model) + "</mod><serie>" + serie + "</serie><nNF>" +
         std::to_string(number) +
         "</nNF><dhEmi>2026-11-14T10:21:33-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
         "<cMunFG>3550308</cMunFG><tpImp>" +
         std::string(model == 65 ? "4" : "1") + "</tpImp><tpEmis>1</tpEmis><cDV>" + key.substr(43) +
         "</cDV><tpAmb>1</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>"
         "<indPres>1</indPres><procEmi>0</procEmi><verProc>PDV 5.2.1</verProc></ide>";
    x += "<emit><CNPJ>12345678000195</CNPJ><xNome>MERCADO EXEMPLO DE ALIMENTOS LTDA</xNome>"
         "<xFant>MERCADO EXEMPLO</xFant><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>123</nro>"
         "<xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF>"
         "<CEP>01001000</CEP><cPais>1058</cPais><xPais>BRASIL</xPais></enderEmit>"
         "<IE>123456789110</IE><CRT>3</CRT></emit>";
    // Only model 55 names a recipient.
    if (model == 55) {
        x += "<dest><CNPJ>98765432000110</CNPJ><xNome>CLIENTE EXEMPLO S.A.</xNome><enderDest>"
             "<xLgr>AV PAULISTA</xLgr><nro>1000</nro><xBairro>BELA VISTA</xBairro><cMun>3550308"
             "</cMun><xMun>SAO PAULO</xMun><UF>SP</UF><CEP>01310100</CEP></enderDest>"
             "<indIEDest>1</indIEDest><IE>111222333444</IE></dest>";
    }
    // The total is shared equally among the lines: 10.00 over 4 items is 2.50 each, with a vICMS
    // of 0.45. The max avoids dividing by zero when there are no items, in which case no line is
    // written.
    const double item_value = total / std::max(items, 1);
    for (int i = 1; i <= items; ++i) {
        const std::string v = fixed2(item_value);
        // The random ranges keep field widths constant: four digits for cProd, and 789 plus ten
        // digits, 13 in all, for cEAN.
        x += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" +
             std::to_string(1000 + rng() % 9000) + "</cProd><cEAN>789" +
             std::to_string(1000000000 + rng() % 899999999) +
             "</cEAN><xProd>PRODUTO DE EXEMPLO NUMERO " + std::to_string(rng() % 100000) +
             " EMBALAGEM 500G</xProd><NCM>19053100</NCM><CFOP>5102</CFOP><uCom>UN</uCom>"
             "<qCom>1.0000</qCom><vUnCom>" +
             v + "</vUnCom><vProd>" + v +
             "</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN"
             "</uTrib><qTrib>1.0000</qTrib><vUnTrib>" +
             v + "</vUnTrib><indTot>1</indTot></prod><imposto><vTotTrib>" +
             fixed2(item_value * 0.3) +
             "</vTotTrib><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>" + v +
             "</vBC><pICMS>18.00</pICMS><vICMS>" + fixed2(item_value * 0.18) +
             "</vICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>" + v +
             "</vBC><pPIS>1.65</pPIS><vPIS>" + fixed2(item_value * 0.0165) +
             "</vPIS></PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>" + v +
             "</vBC><pCOFINS>7.60</pCOFINS><vCOFINS>" + fixed2(item_value * 0.076) +
             "</vCOFINS></COFINSAliq></COFINS></imposto></det>";
    }
    const std::string t = fixed2(total);
    x += "<total><ICMSTot><vBC>" + t + "</vBC><vICMS>" + fixed2(total * 0.18) +
         "</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP><vBCST>0.00</vBCST><vST>0.00"
         "</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>" +
         t +
         "</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII>"
         "<vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00"
         "</vCOFINS><vOutro>0.00</vOutro><vNF>" +
         t + "</vNF><vTotTrib>" + fixed2(total * 0.3) + "</vTotTrib></ICMSTot></total>";
    x += "<transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>" + t +
         "</vPag></detPag></pag><infAdic><infCpl>Trib aprox R$ " + fixed2(total * 0.3) +
         " Fonte IBPT</infCpl></infAdic></infNFe>";
    // Only model 65 carries this block. Its 40 draws come before the signature, so the model also
    // affects the random text after it.
    if (model == 65) {
        x += "<infNFeSupl><qrCode><![CDATA[https://www.nfce.fazenda.sp.gov.br/qrcode?p=" + key +
             "|2|1|1|" + base64ish(rng, 40) +
             "]]></qrCode><urlChave>https://www.nfce.fazenda.sp.gov.br/consulta</urlChave>"
             "</infNFeSupl>";
    }
    // The random fields have fixed lengths, so this block adds the same bulk to a note of one item
    // as to one of thirty.
    x += "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference "
         "URI=\"#NFe" +
         key +
         "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/"
         "xmldsig#enveloped-signature\"/><Transform "
         "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
         "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>" +
         base64ish(rng, 28) + "</DigestValue></Reference></SignedInfo><SignatureValue>" +
         base64ish(rng, 344) + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" +
         base64ish(rng, 2200) + "</X509Certificate></X509Data></KeyInfo></Signature></NFe>";
    x += "<protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>"
         "<chNFe>" +
         key + "</chNFe><dhRecbto>2026-11-14T10:21:35-03:00</dhRecbto><nProt>1352600" +
         std::to_string(10000000 + rng() % 89999999) + "</nProt><digVal>" + base64ish(rng, 28) +
         "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt>"
         "</protNFe></nfeProc>";
    return x;
}

std::vector<std::filesystem::path> write_corpus(const std::filesystem::path& root,
                                                const CorpusShape& shape) {
    namespace fs = std::filesystem;
    std::mt19937 rng(shape.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<fs::path> written;
    // The loop ends with exactly shape.files entries, because a cancelled partner uses up one of
    // them.
    written.reserve(shape.files);
    std::vector<fs::path> folders;
    // Even indices are NFCe and odd ones NFe, two to a store: 0 is "Loja 1 - NFCe - Serie 1", 1 is
    // "Loja 1 - NFe - Serie 2" and 2 is "Loja 2 - NFCe - Serie 3". Creating the subfolder creates
    // its parents as well.
    for (size_t s = 0; s < shape.series_folders; ++s) {
        const bool nfce = s % 2 == 0;
        folders.push_back(root /
                          ("Loja " + std::to_string(s / 2 + 1) +
                           (nfce ? " - NFCe - " : " - NFe - ") + "Serie " + std::to_string(s + 1)));
        fs::create_directories(folders.back() / "Canceladas");
    }
    auto write = [&](const fs::path& p, const std::string& content) {
        std::ofstream out(p, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        written.push_back(p);
    };
    for (size_t i = 0; i < shape.files; ++i) {
        // Notes go round the folders in turn. There must be at least one folder when files are
        // wanted, or the modulo divides by zero.
        const size_t s = i % shape.series_folders;
        // Must follow the same parity as the folder names above.
        const bool nfce = s % 2 == 0;
        const unsigned number = static_cast<unsigned>(1000 + i);
        // Sizes from 3 to 40 KB: mostly small NFC-e, some large NF-e.
        const int items = nfce ? 1 + static_cast<int>(rng() % 8) : 2 + static_cast<int>(rng() % 34);
        // From 5.00 to 2004.99 in steps of a cent.
        const double total = 5.0 + static_cast<double>(rng() % 200000) / 100.0;
        const std::string name = (nfce ? "NFCe" : "NFe") + std::to_string(number);
        // One draw settles both fates from opposite ends: with the default shares, 0.01 goes to
        // Canceladas and 0.999 is cut off. A note gets both only if the shares add up to more than
        // 1.
        const double roll = unit(rng);
        fs::path folder = folders[s];
        if (roll < shape.canceled_share) {
            folder /= "Canceladas";
        }
        if (roll > 1.0 - shape.malformed_share) {
            std::string note =
                make_note(number, std::to_string(s + 1), nfce ? 65 : 55, items, total, shape.seed);
            // Half of the text has no closing root tag, so it cannot be well-formed. The continue
            // below means a cut note gets no cancelled partner.
            write(folder / (name + ".xml"), note.substr(0, note.size() / 2));
            continue;
        }
        write(folder / (name + ".xml"),
              make_note(number, std::to_string(s + 1), nfce ? 65 : 55, items, total, shape.seed));
        // The partner lies in the same folder with the same number and key but one item. It takes
        // the next index, so after 1007 and its "-Can" file comes 1009; the size test keeps a last
        // note from exceeding the count.
        if (unit(rng) < shape.cancel_pair_share && written.size() < shape.files) {
            write(folder / (name + "-Can.xml"),
                  make_note(number, std::to_string(s + 1), nfce ? 65 : 55, 1, total, shape.seed));
            ++i;
        }
    }
    return written;
}

}  // namespace conferexml::bench

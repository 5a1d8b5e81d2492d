#include "report/report_note_names.hpp"

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace conferexml::report_names {
namespace {

Name pick(std::string_view s, std::initializer_list<std::pair<std::string_view, Name>> candidates) {
    for (const auto& [text, name] : candidates) {
        if (std::memcmp(s.data(), text.data(), text.size()) == 0) {
            return name;
        }
    }
    return 0;
}

}  // namespace

// Called for every element of every file: the length rules most names out
// before any characters are compared.
Name lookup(const xmlChar* localname) {
    const std::string_view s(reinterpret_cast<const char*>(localname));
    switch (s.size()) {
        case 3:
            return pick(s, {{"NFe", NFe},
                            {"ide", ide},
                            {"mod", mod},
                            {"nNF", nNF},
                            {"CPF", CPF},
                            {"det", det},
                            {"pag", pag},
                            {"vNF", vNF},
                            {"vBC", vBC},
                            {"vST", vST}});
        case 4:
            return pick(s, {{"emit", emit},
                            {"CNPJ", CNPJ},
                            {"CFOP", CFOP},
                            {"prod", prod},
                            {"dEmi", dEmi},
                            {"ICMS", ICMS},
                            {"tPag", tPag},
                            {"vPag", vPag},
                            {"vSeg", vSeg},
                            {"vPIS", vPIS},
                            {"vIPI", vIPI}});
        case 5:
            return pick(s, {{"serie", serie},
                            {"tpAmb", tpAmb},
                            {"total", total},
                            {"xNome", xNome},
                            {"dhEmi", dhEmi},
                            {"vProd", vProd},
                            {"vDesc", vDesc},
                            {"cStat", cStat},
                            {"chNFe", chNFe},
                            {"vICMS", vICMS}});
        case 6:
            return pick(
                s,
                {{"infNFe", infNFe}, {"vFrete", vFrete}, {"vOutro", vOutro}, {"detPag", detPag}});
        case 7:
            return pick(s, {{"nfeProc", nfeProc},
                            {"ICMSTot", ICMSTot},
                            {"protNFe", protNFe},
                            {"infProt", infProt},
                            {"imposto", imposto},
                            {"vCOFINS", vCOFINS},
                            {"vICMSST", vICMSST}});
        case 8:
            return pick(s, {{"vTotTrib", vTotTrib}, {"tpEvento", tpEvento}});
        case 9:
            return pick(s, {{"retEvento", retEvento}, {"infEvento", infEvento}});
        default:
            return 0;
    }
}

std::optional<ReportTotal> total_named(Name name) {
    switch (name) {
        case vNF:
            return ReportTotal::vNF;
        case vProd:
            return ReportTotal::vProd;
        case vDesc:
            return ReportTotal::vDesc;
        case vFrete:
            return ReportTotal::vFrete;
        case vSeg:
            return ReportTotal::vSeg;
        case vOutro:
            return ReportTotal::vOutro;
        case vBC:
            return ReportTotal::vBC;
        case vICMS:
            return ReportTotal::vICMS;
        case vST:
            return ReportTotal::vST;
        case vIPI:
            return ReportTotal::vIPI;
        case vPIS:
            return ReportTotal::vPIS;
        case vCOFINS:
            return ReportTotal::vCOFINS;
        case vTotTrib:
            return ReportTotal::vTotTrib;
        default:
            return std::nullopt;
    }
}

}  // namespace conferexml::report_names

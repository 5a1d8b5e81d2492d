/*
 * Maps element names to small codes, and the codes of totals to their place in the report.
 * lookup() packs the first eight bytes of a name into an integer and switches over constants that
 * pack() builds at compile time, so both must place bytes in the same order. Names of nine
 * characters share one integer with their first eight, and therefore take a separate path.
 */
#include "report/report_note_names.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace conferexml::report_names {
namespace {

// Up to eight characters of a name in one number, the first in the lowest
// byte; the unused bytes are zero, so names of different lengths differ.
constexpr std::uint64_t pack(std::string_view s) {
    std::uint64_t key = 0;
    // Characters past the eighth are dropped: "retEvento" and "retEvent" give the same number, so
    // lookup() has to settle the length itself.
    for (std::size_t i = 0; i < s.size() && i < 8; ++i) {
        // "NFe" becomes 0x65464E: 'N' (0x4E) lowest, then 'F' (0x46) and 'e' (0x65). The cast to
        // unsigned char keeps a byte above 0x7F from spreading its sign into the higher bytes.
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    }
    return key;
}

}  // namespace

// Called for every element of every file: the name is read once into a
// number and compared as one, with no length count or character compare.
Name lookup(const xmlChar* localname) {
    std::uint64_t key = 0;
    std::size_t n = 0;
    // Stops at the terminator, so a short name is not read past its end and its remaining bytes
    // stay zero, as in pack().
    for (; n < 8 && localname[n] != 0; ++n) {
        key |= static_cast<std::uint64_t>(localname[n]) << (8 * n);
    }
    // With n at 8 no terminator has been met, so localname[8] can be read. It is zero for names of
    // exactly eight, such as "vTotTrib", which go on to the main switch.
    if (n == 8 && localname[8] != 0) {
        // Nine characters or more: the two event names only.
        if (localname[9] != 0 || localname[8] != 'o') {
            return other;
        }
        // The ninth character is known to be 'o' and the last, so the first eight settle the name.
        // A new name of nine characters with another ending needs the test above changed too.
        switch (key) {
            case pack("retEvent"):
                return retEvento;
            case pack("infEvent"):
                return infEvento;
            default:
                return other;
        }
    }
    // The match is exact, case included: "nfe" gives `other`. Two labels that packed alike would
    // be duplicate cases and would not compile. Only names of up to eight characters belong here.
    switch (key) {
        case pack("NFe"):
            return NFe;
        case pack("ide"):
            return ide;
        case pack("mod"):
            return mod;
        case pack("nNF"):
            return nNF;
        case pack("CPF"):
            return CPF;
        case pack("det"):
            return det;
        case pack("pag"):
            return pag;
        case pack("vNF"):
            return vNF;
        case pack("vBC"):
            return vBC;
        case pack("vST"):
            return vST;
        case pack("emit"):
            return emit;
        case pack("CNPJ"):
            return CNPJ;
        case pack("CFOP"):
            return CFOP;
        case pack("prod"):
            return prod;
        case pack("dEmi"):
            return dEmi;
        case pack("ICMS"):
            return ICMS;
        case pack("tPag"):
            return tPag;
        case pack("vPag"):
            return vPag;
        case pack("vSeg"):
            return vSeg;
        case pack("vPIS"):
            return vPIS;
        case pack("vIPI"):
            return vIPI;
        case pack("serie"):
            return serie;
        case pack("tpAmb"):
            return tpAmb;
        case pack("total"):
            return total;
        case pack("xNome"):
            return xNome;
        case pack("dhEmi"):
            return dhEmi;
        case pack("vProd"):
            return vProd;
        case pack("vDesc"):
            return vDesc;
        case pack("cStat"):
            return cStat;
        case pack("chNFe"):
            return chNFe;
        case pack("vICMS"):
            return vICMS;
        case pack("infNFe"):
            return infNFe;
        case pack("vFrete"):
            return vFrete;
        case pack("vOutro"):
            return vOutro;
        case pack("detPag"):
            return detPag;
        case pack("nfeProc"):
            return nfeProc;
        case pack("ICMSTot"):
            return ICMSTot;
        case pack("protNFe"):
            return protNFe;
        case pack("infProt"):
            return infProt;
        case pack("imposto"):
            return imposto;
        case pack("vCOFINS"):
            return vCOFINS;
        case pack("vICMSST"):
            return vICMSST;
        case pack("vTotTrib"):
            return vTotTrib;
        case pack("tpEvento"):
            return tpEvento;
        default:
            return other;
    }
}

// A switch rather than arithmetic on the codes, because vICMSST stands between vST and vIPI in
// NameCode but has no ReportTotal; slot_for() handles it before calling this. Codes such as vProd
// also occur in items, so the caller must first have checked that the element is inside ICMSTot.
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

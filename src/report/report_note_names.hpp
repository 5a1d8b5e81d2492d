#pragma once
// The element names ReportNoteHandler knows, as small codes: every element of
// every file is looked up, and codes compare faster than names.
#include <libxml/xmlstring.h>

#include <cstdint>
#include <optional>

#include "report/report_note.hpp"

namespace conferexml::report_names {

// The element names the report looks at; every other name is `other`.
enum NameCode : std::uint8_t {
    other,
    nfeProc,
    NFe,
    infNFe,
    emit,
    CNPJ,
    CPF,
    xNome,
    ide,
    mod,
    serie,
    nNF,
    dhEmi,
    dEmi,
    tpAmb,
    total,
    ICMSTot,
    vNF,
    vProd,
    vDesc,
    vFrete,
    vSeg,
    vOutro,
    vBC,
    vICMS,
    vST,
    vICMSST,
    vIPI,
    vPIS,
    vCOFINS,
    vTotTrib,
    det,
    prod,
    CFOP,
    imposto,
    ICMS,
    pag,
    detPag,
    tPag,
    vPag,
    protNFe,
    infProt,
    cStat,
    chNFe,
    retEvento,
    infEvento,
    tpEvento,
};

using Name = std::uint8_t;

// The code of an element's local name; `other` for any name not listed.
Name lookup(const xmlChar* localname);

// The ICMSTot value an element name stands for, if any.
std::optional<ReportTotal> total_named(Name name);

}  // namespace conferexml::report_names

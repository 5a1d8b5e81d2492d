#pragma once
// An issuer's document (CNPJ or CPF) as people write it.
#include <string>
#include <string_view>

namespace conferexml {

// "01.234.567/0001-89" for the 14 digits of a CNPJ, "012.345.678-90" for the
// 11 of a CPF; any other text as it is. Spreadsheets opening a CSV keep the
// punctuated form as text, where bare digits lose their leading zeros.
std::string punctuated_issuer(std::string_view document);

}  // namespace conferexml

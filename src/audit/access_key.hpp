#pragma once
// The access key of a note (44 digits) against its check digit and against
// the note's own fields, and the note's emission date.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conferexml {

// True for 44 digits whose last is the modulo-11 check digit of the others
// (weights 2 to 9 from the right, cycling; 0 where 11 - remainder is 10 or 11).
bool access_key_check_digit_ok(std::string_view key);

// The check digit of the first 43 digits of a key.
char access_key_check_digit(std::string_view first_43);

// The note's values the key is made of, as read (trimmed); nullopt when absent.
struct KeyContent {
    std::optional<std::string> cUF;
    std::optional<std::string> dhEmi;  // or dEmi: only year and month count
    bool date_is_dEmi = false;
    std::optional<std::string> cnpj;  // emit/CNPJ
    std::optional<std::string> cpf;   // emit/CPF, when there is no CNPJ
    std::optional<std::string> mod;
    std::optional<std::string> serie;
    std::optional<std::string> nNF;
    std::optional<std::string> tpEmis;
    std::optional<std::string> cNF;
    std::optional<std::string> cDV;
};

// The names of the fields whose place in `key` (44 digits) does not hold the
// note's value, in the key's order: "cUF", "dhEmi" (or "dEmi"), "CNPJ" (or
// "CPF"), "mod", "serie", "nNF", "tpEmis", "cNF", "cDV". A missing value or
// one longer than its place never agrees.
std::vector<std::string> access_key_mismatches(std::string_view key, const KeyContent& content);

// The stretch of time, in seconds since 1970 (UTC), that an emission date
// stands for: one second for dhEmi ("AAAA-MM-DDThh:mm:ss" with an optional
// fraction and "Z" or "+hh:mm"; Brasília's -03:00 when it has no zone), the
// whole day at -03:00 for dEmi ("AAAA-MM-DD").
struct EmissionTime {
    std::int64_t first = 0;
    std::int64_t last = 0;
};
std::optional<EmissionTime> emission_time(std::string_view text);

}  // namespace conferexml

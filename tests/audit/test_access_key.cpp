// The access key's check digit, its fields against the note, and emission dates.
#include <gtest/gtest.h>

#include "audit/access_key.hpp"

namespace conferexml {
namespace {

// For the first key the weighted sum of 43 digits is 713, remainder 9, digit 2. The third sums to
// 177 = 16 * 11 + 1 and the fourth to 187 = 17 * 11, both giving 0. In the swapped key the sum
// becomes 715 = 65 * 11, so the digit would be 0 and its final 1 is refused. A wrong length, a
// letter or an empty text must give false.
TEST(AccessKey, CheckDigit) {
    struct Case {
        const char* key;
        bool ok;
    };
    // Digits worked out by hand; the last two end in remainders 1 and 0 (digit 0).
    const Case cases[] = {
        {"35240312345678000195550010000001231876543212", true},
        {"43191212345678000195650020000045671000000014", true},
        {"35171000000000000000550000000000001000000000", true},
        {"35171000000000000000550000000000001000000050", true},
        {"35240312345678000195550010000001231876543213", false},
        {"35240312345678000195550010000001231876543210", false},
        {"35240312345678000195550010000001231876543221", false},  // two digits swapped
        {"3524031234567800019555001000000123187654321", false},   // 43 digits
        {"352403123456780001955500100000012318765432122", false},
        {"3524031234567800019555001000000123187654321X", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(access_key_check_digit_ok(c.key), c.ok) << c.key;
    }
    // This function takes the 43 digits without the check digit, where the one above takes the
    // whole key.
    EXPECT_EQ(access_key_check_digit("3524031234567800019555001000000123187654321"), '2');
}

// Agrees field by field with the key used below: 35, 2403, 12345678000195, 55, 001, 000000123, 1,
// 87654321 and 2. Each case changes a copy of it, so what is reported comes from that change.
KeyContent matching_content() {
    KeyContent c;
    c.cUF = "35";
    c.dhEmi = "2024-03-15T10:20:30-03:00";
    c.cnpj = "12345678000195";
    c.mod = "55";
    c.serie = "1";
    c.nNF = "123";
    c.tpEmis = "1";
    c.cNF = "87654321";
    c.cDV = "2";
    return c;
}

TEST(AccessKey, FieldsAgainstContent) {
    const std::string key = "35240312345678000195550010000001231876543212";
    EXPECT_TRUE(access_key_mismatches(key, matching_content()).empty());

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(KeyContent&);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"cUF", [](KeyContent& c) { c.cUF = "43"; }, {"cUF"}},
        {"month", [](KeyContent& c) { c.dhEmi = "2024-04-01T00:00:00-03:00"; }, {"dhEmi"}},
        {"year", [](KeyContent& c) { c.dhEmi = "2023-03-15T10:20:30-03:00"; }, {"dhEmi"}},
        {"dEmi",
         [](KeyContent& c) {
             // Only the month differs in a way the key can show, since it holds no day. The flag
             // changes the name reported from dhEmi to dEmi.
             c.dhEmi = "2024-05-15";
             c.date_is_dEmi = true;
         },
         {"dEmi"}},
        {"no date", [](KeyContent& c) { c.dhEmi.reset(); }, {"dhEmi"}},
        {"CNPJ", [](KeyContent& c) { c.cnpj = "12345678000276"; }, {"CNPJ"}},
        {"mod", [](KeyContent& c) { c.mod = "65"; }, {"mod"}},
        {"serie", [](KeyContent& c) { c.serie = "2"; }, {"serie"}},
        {"serie too long", [](KeyContent& c) { c.serie = "0001"; }, {"serie"}},
        {"nNF", [](KeyContent& c) { c.nNF = "124"; }, {"nNF"}},
        {"nNF not digits", [](KeyContent& c) { c.nNF = "12a"; }, {"nNF"}},
        {"tpEmis", [](KeyContent& c) { c.tpEmis = "9"; }, {"tpEmis"}},
        {"cNF", [](KeyContent& c) { c.cNF = "87654320"; }, {"cNF"}},
        {"cDV", [](KeyContent& c) { c.cDV = "3"; }, {"cDV"}},
        {"two",
         [](KeyContent& c) {
             // nNF is changed first but cUF is expected first: the names come in the key's order.
             // An absent field counts as a mismatch.
             c.nNF = "9";
             c.cUF.reset();
         },
         {"cUF", "nNF"}},
        {"zero-padded values agree",
         [](KeyContent& c) {
             // Shorter and padded values mean the same number, while "0001" above has more digits
             // than the key's three places and fails.
             c.serie = "001";
             c.nNF = "000000123";
         },
         {}},
    };
    for (const Case& c : cases) {
        KeyContent content = matching_content();
        c.change(content);
        EXPECT_EQ(access_key_mismatches(key, content), c.expected) << c.name;
    }

    // A CPF takes the 14 places left-padded with zeros.
    const std::string cpf_key = "35240300012345678909550010000001231876543215";
    KeyContent cpf = matching_content();
    // The CNPJ is cleared so that the CPF is the issuer compared: 12345678909 becomes
    // 00012345678909 in the key.
    cpf.cnpj.reset();
    cpf.cpf = "12345678909";
    cpf.cDV = "5";
    EXPECT_TRUE(access_key_mismatches(cpf_key, cpf).empty());
    // Just the last CPF digit changes and cDV stays 5, so "CPF" must be the one name listed.
    cpf.cpf = "12345678900";
    EXPECT_EQ(access_key_mismatches(cpf_key, cpf), std::vector<std::string>{"CPF"});
}

TEST(AccessKey, EmissionTime) {
    // 2024-03-15T13:20:30Z is 1710508830.
    struct Case {
        const char* text;
        // First and last second of the emission; nullopt means the text must be refused. A full
        // time gives the same second twice and drops a fraction. A date alone covers its day in
        // Brasília: midnight there is 03:00Z, 1710471600, and the last second comes 86399 later.
        std::optional<std::pair<std::int64_t, std::int64_t>> expected;
    };
    const Case cases[] = {
        {"2024-03-15T10:20:30-03:00", std::pair{1710508830, 1710508830}},
        {"2024-03-15T13:20:30Z", std::pair{1710508830, 1710508830}},
        {"2024-03-15T14:20:30+01:00", std::pair{1710508830, 1710508830}},
        {"2024-03-15T10:20:30.250-03:00", std::pair{1710508830, 1710508830}},
        {"2024-03-15T10:20:30", std::pair{1710508830, 1710508830}},  // Brasília
        {"2024-03-15", std::pair{1710471600, 1710471600 + 86399}},
        {"2024-02-29T00:00:00-03:00", std::pair{1709175600, 1709175600}},
        {"2023-02-29T00:00:00-03:00", std::nullopt},
        {"2024-13-01T00:00:00-03:00", std::nullopt},
        {"2024-03-15T24:00:00-03:00", std::nullopt},
        {"2024-03-15 10:20:30-03:00", std::nullopt},
        {"2024-03-15T10:20:30-0300", std::nullopt},
        {"2024-03-15T10:20:30.-03:00", std::nullopt},
        {"15/03/2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto t = emission_time(c.text);
        // Stops the test on a disagreement, so both optionals hold a value when they are read
        // below.
        ASSERT_EQ(t.has_value(), c.expected.has_value()) << c.text;
        if (t) {
            EXPECT_EQ(t->first, c.expected->first) << c.text;
            EXPECT_EQ(t->last, c.expected->second) << c.text;
        }
    }
}

}  // namespace
}  // namespace conferexml

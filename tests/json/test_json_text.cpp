/*
 * Checks the exact text json_text writes for a JSON value: floating-point numbers get two decimals
 * at any depth, integers and the other kinds keep their compact JSON form, and sums that drifted
 * in binary come back to the cent.
 */
#include "json/json_text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace conferexml {
namespace {

using nlohmann::ordered_json;

TEST(JsonText, MoneyAlwaysWithTwoDecimals) {
    ordered_json value;
    value["whole"] = 12.0;
    value["half"] = 12.5;
    // Fifteen digits in all, about as many as a double holds, so the cents must come through
    // without an exponent.
    value["cents"] = static_cast<double>(123456789012345) / 100.0;
    value["negative"] = -0.05;
    value["count"] = 3;
    value["text"] = "Pão \"quente\"\n";
    // The byte E3 opens a three-byte UTF-8 sequence that "o" does not continue: U+FFFD (EF BF BD)
    // replaces it and the "o" stays.
    value["bad"] = std::string("S\xE3o");
    value["none"] = nullptr;
    value["list"] = ordered_json::array({1.1, ordered_json::object()});
    EXPECT_EQ(json_text(value),
              "{\"whole\":12.00,\"half\":12.50,\"cents\":1234567890123.45,\"negative\":-0.05,"
              "\"count\":3,\"text\":\"Pão \\\"quente\\\"\\n\",\"bad\":\"S\xEF\xBF\xBDo\","
              "\"none\":null,\"list\":[1.10,{}]}");
}

// Amounts summed as doubles drift below the cent; the text does not.
TEST(JsonText, SumsOfAmountsComeBackToTheirCents) {
    struct Case {
        std::vector<double> amounts;
        const char* text;
    };
    const Case cases[] = {
        {{0.1, 0.2}, "0.30"},
        {{1376734.0, 0.33, 0.34}, "1376734.67"},
        {std::vector<double>(1000, 0.01), "10.00"},
    };
    for (const Case& c : cases) {
        double sum = 0.0;
        for (double a : c.amounts) {
            sum += a;
        }
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_text(ordered_json::array({sum})), std::string("[") + c.text + "]");
    }
    // nlohmann alone would have written the drift.
    EXPECT_EQ(ordered_json(0.1 + 0.2).dump(), "0.30000000000000004");
}

}  // namespace
}  // namespace conferexml

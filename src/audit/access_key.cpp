/*
 * Checks a note's access key against its check digit and the note's fields, and turns an emission
 * date into UTC seconds. The comparison pads each value to the width of its place and walks the
 * key from left to right with one running offset. The date reader rests on number(), whose -1
 * marks a part that is missing or not digits. Bad input comes back as false, a listed name or
 * nullopt.
 */
#include "audit/access_key.hpp"

namespace conferexml {
namespace {

bool digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !s.empty();
}

// The value left-padded with zeros to `width`, when it is digits that fit.
std::optional<std::string> padded(const std::optional<std::string>& value, std::size_t width) {
    // The size test also keeps the subtraction below from wrapping round. With width 3, "1"
    // becomes "001" and "1000" gives nullopt.
    if (!value || !digits(*value) || value->size() > width) {
        return std::nullopt;
    }
    return std::string(width - value->size(), '0') + *value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months 11 and 12 of the previous year, which puts the leap day
    // last. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month indexes the table, so the caller must first check that it is 1 to 12.
unsigned days_in_month(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// The number written at s[at, at + n), or -1.
int number(std::string_view s, std::size_t at, std::size_t n) {
    // The length is tested first because substr() throws when `at` is past the end.
    if (at + n > s.size() || !digits(s.substr(at, n))) {
        return -1;
    }
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

constexpr std::int64_t kBrasilia = -3 * 3600;

}  // namespace

char access_key_check_digit(std::string_view first_43) {
    int sum = 0;
    int weight = 2;
    for (std::size_t i = first_43.size(); i-- > 0;) {
        sum += (first_43[i] - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    // A remainder of 3 gives 8; remainders 0 and 1 give 11 and 10, which both become '0'.
    const int digit = 11 - sum % 11;
    return static_cast<char>('0' + (digit >= 10 ? 0 : digit));
}

bool access_key_check_digit_ok(std::string_view key) {
    return key.size() == 44 && digits(key) && access_key_check_digit(key.substr(0, 43)) == key[43];
}

std::vector<std::string> access_key_mismatches(std::string_view key, const KeyContent& c) {
    std::vector<std::string> out;
    std::size_t at = 0;
    auto place = [&](const char* name, const std::optional<std::string>& want, std::size_t width) {
        if (!want || key.size() < at + width || key.substr(at, width) != *want) {
            out.emplace_back(name);
        }
        // Moves on after a mismatch too, so one wrong field does not shift the rest. The calls
        // below must keep the key's order; their widths add up to 44.
        at += width;
    };
    place("cUF", padded(c.cUF, 2), 2);
    std::optional<std::string> year_month;
    if (c.dhEmi && number(*c.dhEmi, 0, 4) >= 0 && c.dhEmi->size() >= 7 && (*c.dhEmi)[4] == '-' &&
        number(*c.dhEmi, 5, 2) >= 0) {
        // "2024-05-17" gives "2405".
        year_month = c.dhEmi->substr(2, 2) + c.dhEmi->substr(5, 2);
    }
    place(c.date_is_dEmi ? "dEmi" : "dhEmi", year_month, 4);
    // With neither value present, the name reported is CNPJ. An 11-digit CPF fills its 14 places
    // with three leading zeros.
    if (c.cnpj || !c.cpf) {
        place("CNPJ", padded(c.cnpj, 14), 14);
    } else {
        place("CPF", padded(c.cpf, 14), 14);
    }
    place("mod", padded(c.mod, 2), 2);
    place("serie", padded(c.serie, 3), 3);
    place("nNF", padded(c.nNF, 9), 9);
    place("tpEmis", padded(c.tpEmis, 1), 1);
    place("cNF", padded(c.cNF, 8), 8);
    place("cDV", padded(c.cDV, 1), 1);
    return out;
}

std::optional<EmissionTime> emission_time(std::string_view s) {
    const int year = number(s, 0, 4);
    const int month = number(s, 5, 2);
    const int day = number(s, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || s.size() < 10 || s[4] != '-' ||
        s[7] != '-' ||
        static_cast<unsigned>(day) >
            days_in_month(static_cast<unsigned>(year), static_cast<unsigned>(month))) {
        return std::nullopt;
    }
    const std::int64_t midnight =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
    if (s.size() == 10) {
        // Midnight at -03:00 is 03:00 UTC, so the day runs from 03:00:00 to 02:59:59 UTC of the
        // next day.
        const std::int64_t first = midnight - kBrasilia;
        return EmissionTime{first, first + 86399};
    }
    const int hour = number(s, 11, 2);
    const int minute = number(s, 14, 2);
    const int second = number(s, 17, 2);
    // s[13] and s[16] are read only once `second` is known not to be negative, which proves there
    // are 19 characters.
    if (s[10] != 'T' || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 60 || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        ++at;
        const std::size_t fraction = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            ++at;
        }
        if (at == fraction) {
            return std::nullopt;
        }
    }
    std::int64_t offset = kBrasilia;
    const std::string_view zone = s.substr(at);
    if (zone == "Z") {
        offset = 0;
    } else if (!zone.empty()) {
        const int zh = number(zone, 1, 2);
        const int zm = number(zone, 4, 2);
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || zh < 0 ||
            zh > 14 || zm < 0 || zm > 59) {
            return std::nullopt;
        }
        offset = (zone[0] == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
    }
    // Local time minus its offset is UTC: 10:00:00-03:00 gives 13:00:00. A second of 60 lands on
    // the start of the next minute.
    const std::int64_t t = midnight + hour * 3600 + minute * 60 + second - offset;
    return EmissionTime{t, t};
}

}  // namespace conferexml

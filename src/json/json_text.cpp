#include "json/json_text.hpp"

#include "sys/format.hpp"

namespace conferexml {
namespace {

using ordered_json = nlohmann::ordered_json;

// nlohmann's own text for everything but floating-point numbers.
std::string leaf_text(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void write(const ordered_json& value, std::string& out) {
    switch (value.type()) {
        case ordered_json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                out += leaf_text(ordered_json(key));
                out += ':';
                write(item, out);
            }
            out += '}';
            return;
        }
        case ordered_json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) {
                    out += ',';
                }
                first = false;
                write(item, out);
            }
            out += ']';
            return;
        }
        case ordered_json::value_t::number_float:
            // Money held as the double nearest to cents / 100, or summed in
            // doubles: rounding to two decimals gives back its cents.
            out += format_fixed(value.get<double>(), 2);
            return;
        default:
            out += leaf_text(value);
    }
}

}  // namespace

std::string json_text(const ordered_json& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace conferexml

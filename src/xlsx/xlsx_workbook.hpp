#pragma once
// The small parts read whole before the sheet: relationships, the workbook's
// sheet list and the shared strings table. Internal to the reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xlsx_package.hpp"

namespace conferexml {

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
    bool external = false;
};

// Relationships of a part ("" for the package); nullopt when the part has none.
std::optional<std::vector<Relationship>> read_relationships(const XlsxPackage& package,
                                                            std::string_view source_part);

// Whether the type ends with `suffix`: "/worksheet" matches the transitional
// and the strict namespaces alike.
bool type_is(const Relationship& relationship, std::string_view suffix);

// The first internal relationship of that type.
const Relationship* find_by_type(const std::vector<Relationship>& relationships,
                                 std::string_view suffix);
const Relationship* find_by_id(const std::vector<Relationship>& relationships, std::string_view id);

struct SheetEntry {
    std::string name;
    std::string relationship_id;
};

struct WorkbookInfo {
    bool is_workbook = false;  // the root element is SpreadsheetML's <workbook>
    std::vector<SheetEntry> sheets;
    std::size_t active_tab = 0;  // from the first workbookView; 0 when absent
};

WorkbookInfo read_workbook(const XlsxPackage& package, zip_int64_t index, const std::string& part);

// Bound on the shared strings table held in memory (texts and index).
inline constexpr std::size_t kMaxSharedStringsBytes = std::size_t{256} << 20;

// The strings in a few large blocks: one allocation per block instead of one
// per string, and no block is ever copied to grow, so the table never needs
// more memory than it holds. A string never straddles two blocks.
struct SharedStrings {
    std::vector<std::vector<char>> blocks;
    std::vector<std::size_t> starts;  // block index << 32 | offset in the block
    std::vector<std::uint32_t> lengths;
    std::size_t held = 0;  // bytes allocated for blocks and index

    std::size_t size() const { return starts.size(); }
    std::string_view at(std::size_t i) const {
        const std::vector<char>& block = blocks[starts[i] >> 32];
        return std::string_view(block.data() + (starts[i] & 0xFFFFFFFFu), lengths[i]);
    }
};

// <si> items: plain <t>, or the <t> of each rich-text run joined; phonetic
// runs (<rPh>) are left out.
SharedStrings read_shared_strings(const XlsxPackage& package, zip_int64_t index,
                                  const std::string& part);

// Decodes the _xHHHH_ escapes of the file format's strings in place ("_x000D_"
// is a carriage return, "_x005F_" an underscore); returns the new length.
std::size_t unescape_xstring(char* text, std::size_t length);

}  // namespace conferexml

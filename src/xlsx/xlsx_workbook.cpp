/*
 * Reads the small XML parts of an .xlsx package into plain structures: relationships, the
 * workbook's sheet list and the shared strings table. Each read function makes an empty result,
 * wraps a reference to it in a handler struct and hands that to parse_xml_part, whose start, end
 * and text callbacks fill it in document order. The workbook and shared strings handlers find
 * their place by counting depth, so start and end must stay paired. All three handlers add up the
 * bytes they store and throw Failure past a limit. Shared strings also pass through
 * unescape_xstring, once the whole item has been gathered.
 */
#include "xlsx/xlsx_workbook.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "sys/failure.hpp"
#include "xlsx/xlsx_cells.hpp"

namespace conferexml {

namespace {

// What the small parts may keep in all: far beyond any real workbook.
constexpr std::size_t kMaxKeptBytes = 16u << 20;

// The sum belongs to the calling handler, so each part read starts again from zero. Passing the
// limit throws and the partly filled list is dropped with it.
void keep(std::size_t& kept, std::size_t more, const char* what) {
    kept += more;
    if (kept > kMaxKeptBytes) {
        throw Failure(std::string("o arquivo .xlsx está danificado: ") + what + " grande demais");
    }
}

// A missing attribute and an empty one both come back as an empty string, so callers cannot tell
// them apart.
std::string attribute_or_empty(int count, const xmlChar** attributes, const char* name) {
    std::string_view value;
    return find_attribute(count, attributes, name, value) ? std::string(value) : std::string();
}

struct RelationshipsHandler {
    std::vector<Relationship>& out;
    std::size_t kept = 0;

    // Matches on the local name alone, at any depth and in any namespace. An entry with missing
    // attributes is still kept, with empty fields.
    void start(const xmlChar* localname, const xmlChar*, int count, const xmlChar** attributes) {
        if (!name_is(localname, "Relationship")) {
            return;
        }
        Relationship r;
        r.id = attribute_or_empty(count, attributes, "Id");
        r.type = attribute_or_empty(count, attributes, "Type");
        r.target = attribute_or_empty(count, attributes, "Target");
        // Only the exact text "External" counts; an absent TargetMode or any other value makes the
        // relationship internal.
        r.external = attribute_or_empty(count, attributes, "TargetMode") == "External";
        // The size of the struct is charged as well, so that a long list of empty entries also
        // reaches the limit.
        keep(kept, sizeof r + r.id.size() + r.type.size() + r.target.size(), "lista de relações");
        out.push_back(std::move(r));
    }
    void end(const xmlChar*, const xmlChar*) {}
    void text(const char*, std::size_t) {}
};

struct WorkbookHandler {
    WorkbookInfo& info;
    MainNamespace main{};
    // Raised on entry to start and lowered at the end of end, so both callbacks see 1 for the
    // root, 2 for its children and 3 for a <sheet>.
    int depth = 0;
    bool in_sheets = false;
    bool in_views = false;
    bool view_seen = false;
    std::size_t kept = 0;

    void start(const xmlChar* localname, const xmlChar* uri, int count,
               const xmlChar** attributes) {
        ++depth;
        const bool is_main = main.matches(uri);
        if (depth == 1) {
            // A foreign root does not stop the parse; it leaves is_workbook false for the caller
            // to check.
            info.is_workbook = is_main && name_is(localname, "workbook");
        } else if (depth == 2 && is_main) {
            in_sheets = name_is(localname, "sheets");
            in_views = name_is(localname, "bookViews");
        } else if (depth == 3 && is_main && in_sheets && name_is(localname, "sheet")) {
            add_sheet(count, attributes);
        } else if (depth == 3 && is_main && in_views && !view_seen &&
                   name_is(localname, "workbookView")) {
            // Set even when activeTab is absent, so a later workbookView never overrides the first
            // one.
            view_seen = true;
            std::string_view tab;
            if (find_attribute(count, attributes, "activeTab", tab)) {
                std::size_t value = 0;
                const auto [end, ec] = std::from_chars(tab.data(), tab.data() + tab.size(), value);
                // The whole attribute must be a number that fits: "2" gives 2, while "2x", an
                // empty text or an overflowing number gives 0. The value is not compared with the
                // number of sheets here.
                info.active_tab = ec == std::errc{} && end == tab.data() + tab.size() ? value : 0;
            }
        }
    }

    void add_sheet(int count, const xmlChar** attributes) {
        SheetEntry sheet;
        sheet.name = attribute_or_empty(count, attributes, "name");
        // r:id, in the relationships namespace (transitional or strict).
        for (int i = 0; i < count; ++i) {
            // libxml2 passes five pointers per attribute: local name, prefix, namespace, start of
            // the value and its end. The value has no terminating NUL, hence the length taken from
            // the last two. An "id" without a namespace is skipped.
            const xmlChar** a = attributes + 5 * i;
            if (a[2] != nullptr && name_is(a[0], "id")) {
                sheet.relationship_id.assign(reinterpret_cast<const char*>(a[3]),
                                             static_cast<std::size_t>(a[4] - a[3]));
            }
        }
        keep(kept, sizeof sheet + sheet.name.size() + sheet.relationship_id.size(),
             "lista de planilhas");
        info.sheets.push_back(std::move(sheet));
    }

    void end(const xmlChar*, const xmlChar*) {
        // Depth still counts the element being closed, so 2 means that <sheets>, <bookViews> or a
        // sibling of theirs ends here.
        if (depth == 2) {
            in_sheets = in_views = false;
        }
        --depth;
    }
    void text(const char*, std::size_t) {}
};

// Builds the table one <si> at a time. Text goes straight to the end of the last block, and the
// item enters the index only when it closes. The open item therefore always lies in the last
// block, from item_begin to its end.
struct SharedStringsHandler {
    SharedStrings& out;
    MainNamespace main{};
    int depth = 0;
    bool in_item = false;
    bool in_run = false;
    int text_depth = 0;          // depth of the <t> being read, 0 when none
    std::size_t item_begin = 0;  // offset of the open item in the last block

    static constexpr std::size_t kFirstBlock = 64u << 10;
    static constexpr std::size_t kLargestBlock = 8u << 20;

    void start(const xmlChar* localname, const xmlChar* uri, int count,
               const xmlChar** attributes) {
        ++depth;
        // While a <t> is open, elements nested in it change nothing but the depth.
        if (!main.matches(uri) || text_depth != 0) {
            return;
        }
        if (depth == 1 && name_is(localname, "sst")) {
            reserve(count, attributes);
        } else if (depth == 2 && name_is(localname, "si")) {
            in_item = true;
            // The item starts where the last block ends now; if there is no block yet, the first
            // one will start with it.
            item_begin = out.blocks.empty() ? 0 : out.blocks.back().size();
        } else if (in_item && depth == 3 && name_is(localname, "t")) {
            text_depth = depth;
        } else if (in_item && depth == 3 && name_is(localname, "r")) {
            // A <t> at depth 4 is read only inside a run. Phonetic text sits at the same depth
            // under another parent, which leaves in_run false.
            in_run = true;
        } else if (in_run && depth == 4 && name_is(localname, "t")) {
            text_depth = depth;
        }
    }

    void reserve(int count, const xmlChar** attributes) {
        std::string_view unique;
        std::size_t value = 0;
        // On text that is no number, or one that overflows, from_chars leaves value at 0 and
        // nothing is reserved. At most 65,536 entries are, whatever the file claims.
        if (find_attribute(count, attributes, "uniqueCount", unique)) {
            std::from_chars(unique.data(), unique.data() + unique.size(), value);
            // A hint only: never trust it for a large allocation.
            const std::size_t n = std::min<std::size_t>(value, 1u << 16);
            out.starts.reserve(n);
            out.lengths.reserve(n);
            hold(n * (sizeof(std::size_t) + sizeof(std::uint32_t)));
        }
    }

    void end(const xmlChar*, const xmlChar*) {
        // This test comes first because a plain <t> closes at depth 3, the same depth as a run.
        // text_depth is 0 outside a <t> and depth is at least 1 here, so they cannot match by
        // accident.
        if (depth == text_depth) {
            text_depth = 0;
        } else if (depth == 3) {
            in_run = false;
        } else if (depth == 2 && in_item) {
            in_item = false;
            close_item();
        }
        --depth;
    }

    void close_item() {
        // An empty first item has received no text and so has no block, yet its index entry must
        // point into one. Empty items are stored too, since cells refer to strings by position.
        if (out.blocks.empty()) {
            new_block(0);
        }
        std::vector<char>& block = out.blocks.back();
        // Decoding waits for the end of the item because the parser may deliver a text in several
        // calls, which can split an escape. It never lengthens the text, so it works in place and
        // the block is then cut to the new end.
        const std::size_t length =
            unescape_xstring(block.data() + item_begin, block.size() - item_begin);
        block.resize(item_begin + length);
        if (utf8_length(std::string_view(block.data() + item_begin, length)) > kMaxCellCharacters) {
            too_long();
        }
        // The two vectors are reserved and filled together, so one capacity test serves both. The
        // growth is charged before it is allocated: 1,024 entries at first, then as many as are
        // already there.
        if (out.starts.size() == out.starts.capacity()) {
            // The index grows as vectors do; count what it takes.
            const std::size_t more = std::max<std::size_t>(out.starts.size(), 1024);
            hold(more * (sizeof(std::size_t) + sizeof(std::uint32_t)));
            out.starts.reserve(out.starts.size() + more);
            out.lengths.reserve(out.lengths.size() + more);
        }
        // Block 3 at offset 100 is stored as 3 << 32 | 100. The offset fits in the low 32 bits
        // because hold refuses a block larger than the whole table's limit.
        out.starts.push_back((out.blocks.size() - 1) << 32 | item_begin);
        out.lengths.push_back(static_cast<std::uint32_t>(length));
    }

    void text(const char* chars, std::size_t length) {
        if (text_depth == 0) {
            return;
        }
        // Bytes of the open item gathered so far, still undecoded. The limit is checked before the
        // copy, so an endless text stops here and not at the closing tag.
        const std::size_t so_far = out.blocks.empty() ? 0 : out.blocks.back().size() - item_begin;
        if (so_far + length > kMaxCellBytes) {
            too_long();
        }
        // Compared with the capacity, not the size: insert must never make the block reallocate,
        // or the bytes counted in held would be wrong.
        if (out.blocks.empty() ||
            out.blocks.back().size() + length > out.blocks.back().capacity()) {
            new_block(so_far + length);
        }
        std::vector<char>& block = out.blocks.back();
        block.insert(block.end(), chars, chars + length);
    }

    // Starts a block with room for at least `needed` bytes and moves the open
    // item's text into it, so that the item stays in one piece.
    void new_block(std::size_t needed) {
        const std::size_t last = out.blocks.empty() ? 0 : out.blocks.back().capacity();
        // Blocks double from 64 KiB, to 128 KiB and so on up to 8 MiB; an item needing more gets a
        // block of its own size.
        const std::size_t capacity =
            std::max(std::min(std::max(2 * last, kFirstBlock), kLargestBlock), needed);
        // Charged before the allocation, so a table over the limit fails without taking the
        // memory.
        hold(capacity);
        std::vector<char> block;
        block.reserve(capacity);
        if (!out.blocks.empty()) {
            std::vector<char>& previous = out.blocks.back();
            block.insert(block.end(), previous.begin() + static_cast<std::ptrdiff_t>(item_begin),
                         previous.end());
            // The previous block keeps just its closed items, whose offsets do not change.
            previous.resize(item_begin);
        }
        out.blocks.push_back(std::move(block));
        item_begin = 0;
    }

    void hold(std::size_t bytes) {
        out.held += bytes;
        if (out.held > kMaxSharedStringsBytes) {
            throw Failure("a tabela de textos compartilhados passa de " +
                          std::to_string(kMaxSharedStringsBytes >> 20) + " MiB");
        }
    }

    [[noreturn]] void too_long() const {
        // The open item is not in the index yet, so the number of entries is its zero-based
        // position.
        throw Failure("o texto compartilhado de índice " + std::to_string(out.starts.size()) +
                      " tem mais de " + std::to_string(kMaxCellCharacters) + " caracteres");
    }
};

// Exactly four hexadecimal digits, in either case: "000D" gives 13. One other character makes the
// result -1, which no valid value can be.
int hex_value(const char* p) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Code unit of an "_xHHHH_" at p (7 characters available), or -1.
int escaped_unit(const char* p) {
    if (p[0] != '_' || p[1] != 'x' || p[6] != '_') {
        return -1;
    }
    return hex_value(p + 2);
}

// Writes one to four bytes and returns how many: 0x20AC becomes E2 82 AC. Surrogates are not
// checked here; unescape_xstring never passes one.
std::size_t put_utf8(unsigned code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace

std::optional<std::vector<Relationship>> read_relationships(const XlsxPackage& package,
                                                            std::string_view source_part) {
    const std::string part = relationships_part(source_part);
    const zip_int64_t index = find_part(package, part);
    if (index < 0) {
        return std::nullopt;
    }
    // An empty list is a different answer from nullopt: the part exists but holds no relationship.
    std::vector<Relationship> out;
    RelationshipsHandler handler{out};
    parse_xml_part(package, index, part, handler);
    return out;
}

bool type_is(const Relationship& relationship, std::string_view suffix) {
    return relationship.type.ends_with(suffix);
}

const Relationship* find_by_type(const std::vector<Relationship>& relationships,
                                 std::string_view suffix) {
    for (const Relationship& r : relationships) {
        if (!r.external && type_is(r, suffix)) {
            return &r;
        }
    }
    return nullptr;
}

const Relationship* find_by_id(const std::vector<Relationship>& relationships,
                               std::string_view id) {
    for (const Relationship& r : relationships) {
        // Unlike find_by_type, this returns external relationships too, so the caller has to look
        // at that field. Among equal ids the first one wins. The pointer is into the caller's
        // vector and lasts as long as its elements stay put.
        if (r.id == id) {
            return &r;
        }
    }
    return nullptr;
}

WorkbookInfo read_workbook(const XlsxPackage& package, zip_int64_t index, const std::string& part) {
    WorkbookInfo info;
    WorkbookHandler handler{info};
    parse_xml_part(package, index, part, handler);
    return info;
}

SharedStrings read_shared_strings(const XlsxPackage& package, zip_int64_t index,
                                  const std::string& part) {
    SharedStrings strings;
    SharedStringsHandler handler{strings};
    parse_xml_part(package, index, part, handler);
    return strings;
}

std::size_t unescape_xstring(char* text, std::size_t length) {
    // Most texts have no underscore and return here untouched. Otherwise everything before the
    // first one is already in place.
    const void* first = std::memchr(text, '_', length);
    if (first == nullptr) {
        return length;
    }
    std::size_t out = static_cast<std::size_t>(static_cast<const char*>(first) - text);
    // out never passes in, since 7 characters become at most 3 bytes and 14 become 4. That is what
    // allows writing over the text being read.
    std::size_t in = out;
    while (in < length) {
        const int unit = in + 7 <= length ? escaped_unit(text + in) : -1;
        // Characters past U+FFFF are written as two escapes, a surrogate pair: _xD83D__xDE00_
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && in + 14 <= length) {
            const int low = escaped_unit(text + in + 7);
            if (low >= 0xDC00 && low < 0xE000) {
                const unsigned code = 0x10000 + ((static_cast<unsigned>(unit) - 0xD800) << 10) +
                                      (static_cast<unsigned>(low) - 0xDC00);
                out += put_utf8(code, text + out);
                in += 14;
                continue;
            }
        }
        // Half of a pair on its own has no UTF-8 form, so it is excluded and its escape stays as
        // literal text. Reading resumes after the escape, so "_x005F_x000D_" gives the literal
        // text "_x000D_" and is not decoded twice.
        if (unit >= 0 && (unit < 0xD800 || unit >= 0xE000)) {
            out += put_utf8(static_cast<unsigned>(unit), text + out);
            in += 7;
            continue;
        }
        // Copies one character and tries again at the next, since an escape may begin right after
        // an underscore that began none.
        text[out++] = text[in++];
    }
    return out;
}

}  // namespace conferexml

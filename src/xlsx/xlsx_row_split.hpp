#pragma once
// Where a worksheet's bytes may be cut so that its rows can be parsed in
// pieces: the frame that every later piece is parsed inside, and the scan for
// row start tags outside comments, CDATA sections and processing
// instructions. Internal to the reader. Nothing here decides that a cut is
// right: a piece that does not parse cleanly inside its frame sends the whole
// sheet back to the one-pass parse.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace conferexml {

struct SheetFrame {
    std::string head;            // XML declaration, root and sheetData start tags, as written
    std::string tail;            // the end tags closing them
    std::string row_tag;         // "<row", or "<x:row" when sheetData is written "x:sheetData"
    std::size_t data_begin = 0;  // offset just past the sheetData start tag
};

// The frame of a sheet from its first bytes, or nullopt when these bytes do
// not plainly start a UTF-8 worksheet with rows to come: another encoding, a
// document type declaration, no sheetData start tag among them, an empty one.
std::optional<SheetFrame> frame_sheet(std::string_view first_bytes);

// Finds row start tags in a growing buffer, remembering where comments, CDATA
// sections and processing instructions begin and end. Scans with memchr and
// memmem for the few bytes that matter, never byte by byte.
class RowSplitter {
  public:
    explicit RowSplitter(std::string row_tag) : row_tag_(std::move(row_tag)) {}

    static constexpr std::size_t npos = std::string_view::npos;

    // The first row start tag at or after `from` in data[0, size), outside the
    // special sections; npos when none is there yet. Each call goes on from
    // where the last left off: `data` holds the same bytes, maybe more.
    std::size_t find(const char* data, std::size_t size, std::size_t from);

    // The bytes before `at` were cut off the buffer; `at` is now offset 0.
    void drop(std::size_t at) { pos_ = pos_ > at ? pos_ - at : 0; }

  private:
    enum class State { Markup, Comment, CData, Instruction };

    std::string row_tag_;
    State state_ = State::Markup;
    std::size_t pos_ = 0;  // bytes before this are classified
};

}  // namespace conferexml

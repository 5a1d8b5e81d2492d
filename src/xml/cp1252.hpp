#pragma once
// windows-1252, the encoding older invoicing programs still declare, read by
// the program itself where libxml2 has no converter for it: a libxml2 built
// without iconv (as on Windows) knows only UTF-8, UTF-16, ASCII and the
// ISO-8859 family.

namespace conferexml {

// libxml2's input converter form: converts bytes of `in` (`*in_length` of
// them) into UTF-8 at `out` (room for `*out_length`) as far as both go; on
// return `*in_length` holds the bytes taken and `*out_length` the bytes
// written. Returns the bytes written, or -2 at a byte windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), everything before it converted.
int cp1252_to_utf8(unsigned char* out, int* out_length, const unsigned char* in, int* in_length);

// Makes "windows-1252" (and "cp1252") known to libxml2 when it has no
// converter of its own for it; nothing otherwise. Called once, by
// init_xml_library.
void register_cp1252_if_missing();

}  // namespace conferexml

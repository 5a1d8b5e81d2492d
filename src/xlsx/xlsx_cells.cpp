/*
 * Turns a zero-based column into letters, last letter first: 701 gives "ZZ", 702 gives "AAA".
 */
#include "xlsx/xlsx_cells.hpp"

namespace conferexml {

std::string column_letters(std::size_t column) {
    std::string letters;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters;
}

}  // namespace conferexml

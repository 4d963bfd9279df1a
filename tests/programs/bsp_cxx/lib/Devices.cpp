// A Print into a memory buffer, and a character display kept in memory
// that the program never uses (its module is linked for the buffer).
#include <string.h>

#include "Devices.h"

size_t BufferPrint::write(uint8_t c) {
    if (used_ + 1 >= size_) {
        setError();
        return 0;
    }
    buffer_[used_++] = char(c);
    buffer_[used_] = 0;
    return 1;
}

void BufferPrint::clear() {
    used_ = 0;
    if (size_) buffer_[0] = 0;
}

CharDisplay::CharDisplay(uint8_t columns, uint8_t rows) : columns_(columns), rows_(rows) { clear(); }

void CharDisplay::command(uint8_t c) {
    if (c == 1) memset(cells_, ' ', sizeof cells_);
    if (c <= 2) column_ = row_ = 0;
}

size_t CharDisplay::write(uint8_t c) {
    if (c == '\n') {
        column_ = 0;
        if (++row_ == rows_) scroll();
        return 1;
    }
    if (column_ < columns_) cells_[row_][column_++] = char(c);
    return 1;
}

void CharDisplay::flush() {}

void CharDisplay::clear() { command(1); }

void CharDisplay::home() { command(2); }

void CharDisplay::setCursor(uint8_t column, uint8_t row) {
    column_ = column < columns_ ? column : uint8_t(columns_ - 1);
    row_ = row < rows_ ? row : uint8_t(rows_ - 1);
}

void CharDisplay::scroll() {
    memmove(cells_[0], cells_[1], sizeof cells_ - sizeof cells_[0]);
    memset(cells_[rows_ - 1], ' ', sizeof cells_[0]);
    row_ = uint8_t(rows_ - 1);
}

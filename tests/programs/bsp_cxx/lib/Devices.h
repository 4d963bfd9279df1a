// Devices that print: the serial port (UART0), a memory buffer, and a
// character display the program never uses.
#pragma once

#include "Print.h"

// Builds devices on Print by having each supply the one-byte write that the inherited formatting
// ends in. Stream adds input on top: its parsing members use only read and peek, and a negative
// result means no data. SerialPort fills in both directions, while BufferPrint and CharDisplay
// keep what they receive in memory.
class Stream : public Print {
public:
    virtual int available() = 0;
    virtual int read() = 0;
    virtual int peek() = 0;
    long parseInt();
    size_t readBytes(char* buffer, size_t length);
    bool find(const char* target);
};

class SerialPort : public Stream {
public:
    void begin(unsigned long baud);
    void end();
    size_t write(uint8_t c) override;
    using Print::write;
    int available() override;
    int read() override;
    int peek() override;
    void flush() override;
    unsigned long baud() const { return baud_; }
    uint16_t sent() const { return sent_; }

private:
    unsigned long baud_ = 0;
    uint16_t sent_ = 0;
};

extern SerialPort Serial;

class BufferPrint : public Print {
public:
    // The array is borrowed and must outlive this object. One byte is kept for the terminator, so
    // 40 bytes hold 39 characters.
    BufferPrint(char* buffer, size_t size) : buffer_(buffer), size_(size) { clear(); }
    size_t write(uint8_t c) override;
    const char* c_str() const { return buffer_; }
    size_t length() const { return used_; }
    void clear();

private:
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
};

class CharDisplay : public Print {
public:
    CharDisplay(uint8_t columns, uint8_t rows);
    size_t write(uint8_t c) override;
    void flush() override;
    void clear();
    void home();
    void setCursor(uint8_t column, uint8_t row);
    void scroll();

private:
    void command(uint8_t c);
    uint8_t columns_, rows_, column_ = 0, row_ = 0;
    // The storage is fixed, so the constructor needs 1 to 4 rows and at most 20 columns.
    char cells_[4][20];
};

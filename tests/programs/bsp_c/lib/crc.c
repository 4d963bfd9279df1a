// Checksums over byte buffers.
#include "bsp.h"

// The checksums each make one pass over n bytes with their running value in locals, so calls are
// independent of each other, while parity8 reduces a single byte to one bit.
uint8_t crc8(const uint8_t* data, uint16_t n) {
    uint8_t crc = 0;
    while (n--) {
        crc ^= *data++;
        for (uint8_t i = 0; i < 8; ++i) crc = crc & 0x80 ? (uint8_t)((crc << 1) ^ 0x07) : (uint8_t)(crc << 1);
    }
    return crc;
}

uint16_t crc16_ccitt(const uint8_t* data, uint16_t n) {
    uint16_t crc = 0xFFFF;
    while (n--) {
        crc ^= (uint16_t)(*data++) << 8;
        for (uint8_t i = 0; i < 8; ++i) crc = crc & 0x8000 ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

uint16_t crc16_modbus(const uint8_t* data, uint16_t n) {
    uint16_t crc = 0xFFFF;
    while (n--) {
        crc ^= *data++;
        // The low bit leaves first here, so the byte enters at the low end and the shift goes
        // right.
        for (uint8_t i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

uint32_t crc32(const uint8_t* data, uint16_t n) {
    uint32_t crc = 0xFFFFFFFFul;
    while (n--) {
        crc ^= *data++;
        for (uint8_t i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320ul : crc >> 1;
    }
    return ~crc;
}

uint16_t fletcher16(const uint8_t* data, uint16_t n) {
    uint16_t a = 0, b = 0;
    while (n--) {
        a = (a + *data++) % 255;
        b = (b + a) % 255;
    }
    return (uint16_t)(b << 8 | a);
}

uint8_t checksum8(const uint8_t* data, uint16_t n) {
    uint8_t sum = 0;
    while (n--) sum += *data++;
    // Adding the result to the data sum gives 0 modulo 256: bytes 1 and 2 yield 0xFD.
    return (uint8_t)-sum;
}

uint8_t parity8(uint8_t v) {
    // Each step folds the upper half onto the lower until bit 0 is the XOR of all eight bits.
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

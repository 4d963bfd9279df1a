// Virtual calls: C++ keeps its virtual tables in initialised data, as words
// of code addresses, and calls through them. Linked with -O, every entry of
// every table must name its function where the compressed code put it.
#include <stdint.h>
#include <stdio.h>

extern "C" {
#include "uart.h"
}

namespace {

struct Shape {
    virtual uint16_t area() const = 0;
    virtual uint8_t sides() const = 0;
    virtual const char* name() const = 0;
};

struct Square : Shape {
    explicit Square(uint8_t side) : side_(side) {}
    uint16_t area() const override { return uint16_t(side_) * side_; }
    uint8_t sides() const override { return 4; }
    const char* name() const override { return "square"; }
    uint8_t side_;
};

struct Rectangle : Shape {
    Rectangle(uint8_t width, uint8_t height) : width_(width), height_(height) {}
    uint16_t area() const override { return uint16_t(width_) * height_; }
    uint8_t sides() const override { return 4; }
    const char* name() const override { return "rectangle"; }
    uint8_t width_, height_;
};

struct Triangle : Shape {
    Triangle(uint8_t base, uint8_t height) : base_(base), height_(height) {}
    uint16_t area() const override { return uint16_t(base_) * height_ / 2; }
    uint8_t sides() const override { return 3; }
    const char* name() const override { return "triangle"; }
    uint8_t base_, height_;
};

// Derived once more: its table replaces one entry and keeps the others.
struct Cube : Square {
    explicit Cube(uint8_t side) : Square(side) {}
    uint16_t area() const override { return 6 * Square::area(); }
    const char* name() const override { return "cube"; }
};

uint16_t report(const Shape& shape) {
    const uint16_t area = shape.area();
    printf("%s: %u sides, area %u\n", shape.name(), shape.sides(), area);
    return area;
}

}  // namespace

// A class with pure virtual functions needs this in its table while it is
// being built; it is never called.
extern "C" void __cxa_pure_virtual() {
    for (;;) {
    }
}

int main() {
    uart_init();
    const Square square(5);
    const Rectangle rectangle(3, 7);
    const Triangle triangle(6, 4);
    const Cube cube(2);
    const Shape* const shapes[] = {&square, &rectangle, &triangle, &cube};
    uint16_t total = 0;
    for (const Shape* shape : shapes) total += report(*shape);
    printf("total %u\n", total);
    return total & 0x7F;
}

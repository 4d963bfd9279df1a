// The shapes, each a class of its own; a global object whose constructor
// and destructor print.
#include "shapes.h"

#include "bsp.h"

int32_t Shape::scaled_area(int16_t k) const { return scaled(int16_t(area()), k); }

namespace {

class Square : public Shape {
public:
    explicit Square(int16_t side) : side_(side) {}
    ~Square() override { Serial.println("~Square"); }
    const char* name() const override { return "square"; }
    int32_t area() const override { return int32_t(side_) * side_; }

private:
    int16_t side_;
};

class Rect : public Shape {
public:
    Rect(int16_t w, int16_t h) : w_(w), h_(h) {}
    ~Rect() override { Serial.println("~Rect"); }
    const char* name() const override { return "rect"; }
    int32_t area() const override { return int32_t(w_) * h_; }

protected:
    int16_t w_, h_;
};

// Derived twice: its area comes from Rect, its name is its own.
class Strip : public Rect {
public:
    explicit Strip(int16_t length) : Rect(length, 1) {}
    ~Strip() override { Serial.println("~Strip"); }
    const char* name() const override { return "strip"; }
    int32_t scaled_area(int16_t k) const override { return Rect::scaled_area(k) + 1; }
};

struct Registry {
    Registry() { early_print("ctor shapes"); }
    ~Registry() { Serial.println("dtor shapes"); }
};
Registry registry;

}  // namespace

Shape* make_shape(uint8_t kind, int16_t size) {
    switch (kind) {
        case 0: return new Square(size);
        case 1: return new Rect(size, size + 2);
        default: return new Strip(size);
    }
}

// A class hierarchy with virtual functions, called through a base pointer.
#pragma once

#include <stdint.h>

class Shape {
public:
    virtual ~Shape() {}
    virtual const char* name() const = 0;
    virtual int32_t area() const = 0;
    virtual int32_t scaled_area(int16_t k) const;
};

Shape* make_shape(uint8_t kind, int16_t size);

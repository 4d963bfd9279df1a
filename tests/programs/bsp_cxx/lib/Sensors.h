// Sensors behind one interface, read through virtual calls; the program
// uses two of the three kinds.
#pragma once

#include "Print.h"

// Puts sensors behind one interface in which read takes a value and keeps it in last_, where last
// and printTo find it. Derived classes supply the name and the reading, and calibrate sets an
// offset for later reads.
class Sensor : public Printable {
public:
    virtual ~Sensor() {}
    virtual const char* name() const = 0;
    virtual long read() = 0;
    // Readings are integers scaled by this power of ten: 218 with 1 decimal prints as 21.8.
    virtual uint8_t decimals() const { return 0; }
    virtual void calibrate(long offset) { offset_ = offset; }
    size_t printTo(Print& p) const override;
    long last() const { return last_; }

protected:
    long offset_ = 0;
    long last_ = 0;
};

class Thermometer : public Sensor {
public:
    const char* name() const override;
    long read() override;
    uint8_t decimals() const override { return 1; }
};

class Counter : public Sensor {
public:
    const char* name() const override;
    long read() override;
};

class Hygrometer : public Sensor {
public:
    const char* name() const override;
    long read() override;
    uint8_t decimals() const override { return 2; }
    void calibrate(long offset) override;
};

// The sensors: each kind's name, reading and calibration.
#include "Sensors.h"

// Produces readings and prints them; read stores its result in last_, and printTo shows that value
// without sampling again.
size_t Sensor::printTo(Print& p) const {
    size_t n = p.print(name());
    n += p.print('=');
    return n + (decimals() ? p.printFixed(last_, decimals()) : p.print(last_));
}

const char* Thermometer::name() const { return "temp"; }

long Thermometer::read() {
    static long sample = 215;
    sample += 3;
    return last_ = sample + offset_;
}

const char* Counter::name() const { return "count"; }

// The offset joins the running count, so calibrate(1) makes it go 2, 4, 6.
long Counter::read() { return last_ = last_ + 1 + offset_; }

const char* Hygrometer::name() const { return "humidity"; }

long Hygrometer::read() { return last_ = 4550 + offset_; }

void Hygrometer::calibrate(long offset) { offset_ = offset * 10; }

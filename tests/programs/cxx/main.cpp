// A sketch-style C++ program over the board-support library: global objects
// built before main in the order of the GNU start-up code, virtual calls
// through a base pointer, a function-local static, an inline function used
// from two modules, a weak hook the program overrides, new and delete, and
// destructors and atexit functions after main returns.
#include "bsp.h"
#include "shapes.h"

namespace {

struct Greeter {
    explicit Greeter(const char* who) : who_(who) { early_print("ctor main"); }
    ~Greeter() {
        Serial.print("dtor ");
        Serial.println(who_);
    }
    const char* who_;
};
Greeter greeter("main");

struct Counter {
    Counter() : count(0) { Serial.println("ctor counter"); }
    ~Counter() { Serial.println("dtor counter"); }
    uint8_t count;
};

uint8_t tick() {
    static Counter counter;  // built at the first call, destroyed by exit
    return ++counter.count;
}

}  // namespace

void on_ready() { Serial.println("program hook"); }

int main() {
    bsp_start();
    Serial.print("scaled in main: ");
    Serial.print(long(scaled(7, 9)));
    Serial.println("");

    Shape* shapes[3];
    int32_t total = 0;
    for (uint8_t i = 0; i < 3; ++i) shapes[i] = make_shape(i, int16_t(3 + i));
    for (Shape* s : shapes) {
        Serial.print(s->name());
        Serial.print(" ");
        Serial.print(s->area());
        Serial.print(" ");
        Serial.print(s->scaled_area(50));
        Serial.println("");
        total += s->area();
    }
    for (Shape* s : shapes) delete s;

    Text text("qlink");
    text += " links";
    text += " C++";
    Serial.println(text.c_str());

    uint8_t ticks = 0;
    for (uint8_t i = 0; i < 3; ++i) ticks = tick();
    Serial.print("ticks ");
    Serial.print(long(ticks));
    Serial.println("");
    return int(total + text.length() + ticks + (Serial.written() > 100 ? 1 : 0)) & 0x7F;
}

// A sketch over the C++ board-support library in lib/: printing through
// the serial port and a buffer, a string, and sensors read through virtual
// calls. The display class, the stream reader and most members are never
// used; -G removes them, while the virtual tables of the classes in use
// keep their functions.
#include "Devices.h"
#include "Sensors.h"
#include "Text.h"

namespace {

Thermometer thermometer;
Counter counter;

Sensor* sensors[] = {&thermometer, &counter};

}  // namespace

int main() {
    Serial.begin(115200);
    Serial.println("bsp_cxx");

    char line[40];
    BufferPrint buffer(line, sizeof line);
    buffer.print("hex ");
    buffer.printHex(0xBEEF, 4);
    Serial.println(line);

    Text text("  sensors ");
    text.trim();
    text += ':';
    text += long(sizeof sensors / sizeof sensors[0]);
    Serial.println(text);

    counter.calibrate(1);
    long sum = 0;
    for (uint8_t round = 0; round < 2; ++round) {
        for (Sensor* s : sensors) {
            sum += s->read();
            Serial.print(*s);
            Serial.print(' ');
        }
        Serial.println();
    }
    Serial.print("sent ");
    Serial.println(long(Serial.sent()));
    return int(sum & 0x7F);
}

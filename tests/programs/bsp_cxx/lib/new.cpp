// new and delete over avr-libc's malloc, as a hobby core provides them (the
// deleting destructors of the virtual tables name operator delete), and what
// a pure virtual call ends in.
#include <stdlib.h>

void* operator new(size_t size) { return malloc(size); }
void* operator new[](size_t size) { return malloc(size); }
void operator delete(void* p) { free(p); }
void operator delete[](void* p) { free(p); }

extern "C" void __cxa_pure_virtual() { abort(); }

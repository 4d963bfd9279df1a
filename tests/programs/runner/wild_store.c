// Stores through a pointer far beyond the device's RAM.
int main(void) {
    volatile char* p = (volatile char*)0x7000;
    *p = 1;
    return 0;
}

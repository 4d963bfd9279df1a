// Never ends: interrupts stay off but there is no CLI before the loop.
int main(void) {
    for (;;) {
    }
}

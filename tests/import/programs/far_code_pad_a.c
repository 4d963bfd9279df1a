/* Code ahead of far_gs.c's: these two modules and the filler at the start of
   far_gs.c put 136000 bytes of text (NOPs) in front of its functions, in
   both links. */
__attribute__((used, noinline)) void far_code_pad_a(void) { __asm__ volatile(".skip 48000"); }

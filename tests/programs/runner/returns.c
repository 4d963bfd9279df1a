// Returns VALUE from main (given with -DVALUE=...): the runner's exit status.
int main(void) { return VALUE; }

/* Does nothing: the start-up cost of a static C program, the yardstick that
   the programs' own start-up is compared with. */
int main(void) { return 0; }

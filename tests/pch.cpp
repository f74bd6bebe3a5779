// Compiles the tests' precompiled header that every test binary reuses; a
// program of its own so that it is built with the test binaries' flags.
int main() { return 0; }

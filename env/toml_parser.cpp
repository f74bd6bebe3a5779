// The TOML parser's own code, compiled here once for the whole build, with the
// settings env/toml_workaround.h gives it (exceptions on, its assumptions
// compiled to nothing).
#define TOML_IMPLEMENTATION
#include "env/toml_workaround.h"

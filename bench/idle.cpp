// merik-idle: a program with no work to do. It starts up as every program does
// (settings, link preparation), connects to the module and closes the link, so
// that its run time is the fixed cost that every run of every program pays.

#include "env/env.h"
#include "sts6/sts6.h"

int main() {
  env::Load();
  sts6::Prepare();
  sts6::Connect(env::Device);
  sts6::Close();
  return 0;
}

// merik-keyprn: lists the vending keys held by the security module.

#include "env/env.h"
#include "sts6/sts6.h"

int main() {
  env::Load();
  sts6::Prepare();
  sts6::Connect(env::Device);
  sts6::Close();
  return 0;
}

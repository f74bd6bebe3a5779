#include <gtest/gtest.h>

#include "env/env.h"

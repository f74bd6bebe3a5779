#include <gtest/gtest.h>

#include "sts6/sts6.h"

namespace {
}  // namespace

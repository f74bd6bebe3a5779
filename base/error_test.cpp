/*
 * Checks that an empty error reads as success, that wrapping joins the texts in order and keeps
 * the causes reachable one level at a time, and that context is not taken as a format.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace {

TEST(Error, EmptyMeansSuccess) {
  base::Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  // Asking an empty error for its cause gives another empty one.
  EXPECT_FALSE(none.Cause());
}

TEST(Error, WrapPutsTheCauseTextWhereTheMessageSaysSo) {
  base::Error cause = base::Error::New("recv");
  base::Error mid = base::Error::Wrap("failed to query KEK slot: ", cause);
  base::Error top = base::Error::Wrap("error ", mid, " Query KEK Slot: x");
  EXPECT_EQ(mid.Text(), "failed to query KEK slot: recv");
  EXPECT_EQ(top.Text(), "error failed to query KEK slot: recv Query KEK Slot: x");
  EXPECT_EQ(top.Cause().Text(), mid.Text());
  EXPECT_EQ(top.Cause().Cause().Text(), "recv");
}

TEST(Error, PercentSignsInContextAreKeptAsTheyAre) {
  base::Error e = base::Error::Wrap("error 5 key P%w%s: ", base::Error::New("x"));
  EXPECT_EQ(e.Text(), "error 5 key P%w%s: x");
}

}  // namespace

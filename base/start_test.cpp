/*
 * Passes small program bodies through RunProgram in death-test children and checks both the exit
 * status and the whole of standard error.
 */
#include "base/start.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

int Returns3(int, char**) { return 3; }
int RunsOutOfMemory(int, char**) { throw std::bad_alloc(); }
int FailsUnexpectedly(int, char**) { throw std::length_error("basic_string::_M_create"); }

// Each in a child process: the start-up changes how the process treats signals.
TEST(RunProgram, ReturnsWhatTheProgramReturnsOrOneLineAndStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A normal return must leave standard error empty.
  EXPECT_EXIT(std::exit(base::RunProgram(Returns3, 0, nullptr)), ::testing::ExitedWithCode(3), "^$");
  // Both anchors matter: the output must be this single line, with digits for date and time before
  // the text.
  EXPECT_EXIT(std::exit(base::RunProgram(RunsOutOfMemory, 0, nullptr)), ::testing::ExitedWithCode(1),
              "^[0-9/]+ [0-9:]+ out of memory\n$");
  EXPECT_EXIT(std::exit(base::RunProgram(FailsUnexpectedly, 0, nullptr)), ::testing::ExitedWithCode(1),
              "^[0-9/]+ [0-9:]+ unexpected failure: basic_string::_M_create\n$");
}

}  // namespace

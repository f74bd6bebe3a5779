#include "sts6/command_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandCodes, ReplyIdentifierNamingAnotherCommand) {
  struct Case {
    std::string command, reply;
    bool another;
  };
  const Case cases[] = {
      // The answer to the command itself, in the forms modules use.
      {"SM?GL", "SM!GL00P1~P2~ABCD\r", false},
      {"SM?KL", "SMAKL00~1234\r", false},
      {"SM?KR", "SM?KR09~1234\r", false},
      // Another command's answer, whatever the third character.
      {"SM?GL", "SM!KQ00PACTIVE~P~1234\r", true},
      {"SM?KF", "SM!KL08~1234\r", true},
      {"SM?KC", "SMxKR00Pslot1~1234\r", true},
      {"SM?KQ", "SM!GA00~1234\r", true},
      // Identifiers that prove nothing: a module's own, unknown letters, other case, too short.
      {"SM?GL", "XY!KQ00~1234\r", false},
      {"SM?GL", "SM!ZZ00~1234\r", false},
      {"SM?GL", "SM!kq00~1234\r", false},
      {"SM?GL", "sm!KQ00~1234\r", false},
      {"SM?GL", "SM!K", false},
      {"SM?GL", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sts6::AnswersAnotherCommand(c.command, c.reply), c.another) << c.command << " " << c.reply;
}

TEST(CommandCodes, TheLettersATextNames) {
  struct Case {
    std::string text;
    int index;
  };
  const Case cases[] = {
      {"SM?GL", 0},  {"SM?KCP...~", 3}, {"SM!KF00~1234\r", 6}, {"SMxKQ", 1},
      {"XY!GL", -1}, {"SM!ZZ00", -1},   {"SM!G", -1},          {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(sts6::CodeIndex(c.text), c.index) << c.text;
}

}  // namespace

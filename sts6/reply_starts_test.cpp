#include "sts6/reply_starts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testsupport.h"

namespace {

using testsupport::Reply;

// Where replies start in a line: at its start, or right after a reply that lost
// its carriage return; never at letters inside a field, in any identifier form,
// standing alone or inside a word.
TEST(RepliesInLine, StartOnlyWhereAReplyStarts) {
  const std::string gl = Reply("SM!GL", 0, {"P1"});
  const std::string no_cr = gl.substr(0, gl.size() - 1);
  struct Case {
    std::string name, line;
    std::vector<int> codes;  // of the replies found, in order
  };
  std::vector<Case> cases = {
      {"one reply", gl, {0}},
      {"a reply that lost its carriage return, then another", no_cr + Reply("SM!KQ", 0, {"P1"}), {0, 1}},
      {"two that lost it, then a third",
       no_cr + Reply("SMAKC", 0, {"N1"}).substr(0, Reply("SMAKC", 0, {"N1"}).size() - 1) + Reply("SM-GA", 0, {}),
       {0, 3, 2}},
      {"no fields, glued", Reply("SM!KF", 0, {}).substr(0, 11) + gl, {6, 0}},
      {"a module's own identifier", Reply("MOD01", 0, {"P1"}), {-1}},
  };
  for (const char* form : {"SMA", "SM!", "SM-"}) {
    for (const char* code : {"GL", "KQ", "GA", "KC", "KR", "KL", "KF"}) {
      const std::string letters = std::string(form) + code;
      // Fields holding the letters: inside a word, alone with a status after
      // them, as a whole reply of their own, and after four hex digits of a
      // field; none starts a reply.
      for (const std::string& field : {"PRI" + letters + "OBAL", letters + "00", Reply(letters, 0, {"P1"}),
                                       "ABCD" + letters + "00", "P" + no_cr + letters + "00"}) {
        cases.push_back({letters + " in " + field, Reply("SM!KQ", 0, {"P" + field, "N1"}), {1}});
        cases.push_back({letters + " last in " + field, Reply("SM!GA", 0, {"P" + field}), {2}});
      }
    }
  }
  for (const Case& c : cases) {
    std::vector<int> codes;
    for (const sts6::ReplyInLine& reply : sts6::RepliesInLine(c.line)) {
      codes.push_back(reply.code);
      EXPECT_TRUE(reply.whole && reply.checked) << c.name;
    }
    EXPECT_EQ(codes, c.codes) << c.name;
  }
}

}  // namespace

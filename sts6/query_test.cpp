#include <gtest/gtest.h>

#include "sts6/sts6.h"

namespace {

using sts6::ParseReply;

TEST(ParseReply, ErrorsAndTheFieldsEachLeavesFilled) {
  struct Case {
    std::string reply;
    std::string error;  // empty: success
    std::string id;
    int status;
  };
  const Case cases[] = {
      {"", "recv", "", 0},
      {"AB\r", R"(reply too short for identifier and status: "AB\r")", "", 0},
      {"SM!GLAB1234\r", "undefined error: AB: SM!GLAB1234\r", "", 0},
      {"SM!GL0A1234\r", R"(status code 0A: not a decimal number: "0A")", "", 0},
      {"SM!GLA01234\r", R"(status code A0: not a decimal number: "A0")", "", 0},
      {"SM!GL+01234\r", "", "SM!GL", 0},
      {"SM!GL-11234\r",
       R"(sts6: sts6.Response{ID:"SM!GL", Status:-1, Send:"SM?GL", Recv:"SM!GL-11234\r", Body:[]string{}})", "SM!GL",
       -1},
  };
  for (const auto& c : cases) {
    auto [r, err] = ParseReply("SM?GL", c.reply);
    EXPECT_EQ(err.Text(), c.error) << c.reply;
    EXPECT_EQ(r.Send, "SM?GL");
    EXPECT_EQ(r.Recv, c.reply);
    EXPECT_EQ(r.ID, c.id) << c.reply;
    EXPECT_EQ(r.Status, c.status) << c.reply;
    EXPECT_TRUE(r.Body.empty()) << c.reply;
  }
}

// Control characters from the module never reach a message raw; the one
// carriage return that may is the one that ends a whole reply the message shows.
TEST(ParseReply, ModuleTextReachesMessagesEscaped) {
  struct Case {
    std::string reply, error;
  };
  const Case cases[] = {
      {"SM!GL\x1b[2J\x1b]0;owned\x07~1234\r", R"(undefined error: \x1b[: SM!GL\x1b[2J\x1b]0;owned\a~1234)"
                                              "\r"},
      {"SM!GL0\x1b"
       "1234\r",
       R"(status code 0\x1b: not a decimal number: "0\x1b")"},
      // A carriage return among the status characters: a serial reply cut
      // short by it, or a network reply that carries it inside.
      {"SM!GL\r01234\r", R"(status code \r0: not a decimal number: "\r0")"},
      {"SM!GL\r\r1234\r", R"(undefined error: \r\r: SM!GL\r\r1234)"
                          "\r"},
      // A reply that does not end as a reply ends is not parsed at all.
      {"SM!GL0\r",
       R"(malformed reply: it does not end in "~", four hexadecimal digits and a carriage return: "SM!GL0\r")"},
      {"SM!GL\rA~\r1234", R"(malformed reply: it does not end in "~", four hexadecimal digits and a carriage return: )"
                          R"("SM!GL\rA~\r1234")"},
  };
  for (const Case& c : cases) {
    auto [r, err] = ParseReply("SM?GL", c.reply);
    EXPECT_EQ(err.Text(), c.error) << c.reply;
  }
  EXPECT_EQ(sts6::Printable("P\x1b[1mslot"), R"(P\x1b[1mslot)");
}

// A reply is parsed only when it ends as every reply ends: its last field, "~",
// four hexadecimal digits (whatever their value) and the carriage return, or
// the short form without fields. A carriage return inside a serial reply ends
// the line early, which leaves a piece that does not end so.
TEST(ParseReply, OnlyWhatEndsLikeAReplyIsParsed) {
  struct Case {
    std::string reply;
    bool parsed;
  };
  const Case cases[] = {
      {"SM!GL001234\r", true},        // no fields
      {"SM!GL00~1234\r", true},       // one empty field
      {"SM!GL00P1~P2~abCD\r", true},  // any case, any value: the checksum is not verified
      {"SM!GL30P1~0000\r", true},     // a refusal ends the same way
      {"SM!GL00P1~12G4\r", false},    // not four hexadecimal digits
      {"SM!GL00P11234\r", false},     // no "~" before them
      {"SM!GL00P1~1234", false},      // no carriage return
      {"SM!GL00123\r", false},        // too short for the digits
      {"SM!KC00N1~PVKRE\r", false},   // the front of a reply cut by a carriage return inside it
  };
  for (const Case& c : cases) {
    auto [r, err] = ParseReply("SM?GL", c.reply);
    const bool malformed = err.Text().starts_with("malformed reply: ");
    EXPECT_EQ(malformed, !c.parsed) << c.reply << ": " << err.Text();
    if (malformed) {
      EXPECT_TRUE(r.ID.empty() && r.Body.empty()) << c.reply;
    }
  }
}

TEST(ParseReply, CutsTheBodyBetweenStatusAndTheLastSixCharacters) {
  struct Case {
    std::string reply;
    std::vector<std::string> body;
  };
  const Case cases[] = {
      {"SM!GL001234\r", {}},     // 12 characters: no fields
      {"SM!GL00~1234\r", {""}},  // 13 characters: one empty field
      {"SM!GL00P1~1234\r", {"P1"}},
      {"SM!GL00P1~P2~1234\r", {"P1", "P2"}},
      {"SM!GL00P1~~P3~1234\r", {"P1", "", "P3"}},  // adjacent "~" give an empty field
  };
  for (const auto& c : cases) {
    auto [r, err] = ParseReply("SM?GL", c.reply);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(r.Body, c.body) << c.reply;
  }
}

TEST(ParseReply, NonZeroStatusLeavesTheBodyEmpty) {
  auto [r, err] = ParseReply("SM?KRPx~", "SM!KR26Pslot~ABCD\r");
  EXPECT_EQ(r.Status, 26);
  EXPECT_TRUE(r.Body.empty());
  EXPECT_EQ(
      err.Text(),
      R"(sts6: sts6.Response{ID:"SM!KR", Status:26, Send:"SM?KRPx~", Recv:"SM!KR26Pslot~ABCD\r", Body:[]string{}})");
}

// Replies read as views (as the key walk reads them) give exactly the fields
// and message texts of the Response that Query returns.
TEST(ReplyView, ReadsTheSameFieldsAsTheResponse) {
  for (std::string reply :
       {"SM!GL001234\r", "SM!GL00~1234\r", "SM!GL00P1~~P3~1234\r", "SM!KR26Pslot~ABCD\r", "SM!GL0A1234\r", ""}) {
    auto [r, err] = ParseReply("SM?GL", reply);
    const sts6::ReplyView view = sts6::ViewOf(r);
    std::vector<std::string> fields;
    sts6::Fields walk(view);
    for (std::string_view field; walk.Next(field);) fields.emplace_back(field);
    EXPECT_EQ(fields, r.Body) << reply;
    EXPECT_EQ(sts6::Describe(view), sts6::Describe(r)) << reply;
    const sts6::Response owned = sts6::Own(view);
    EXPECT_EQ(sts6::Describe(owned), sts6::Describe(r)) << reply;
    EXPECT_EQ(owned.Body, r.Body) << reply;
  }
}

TEST(Describe, QuotesTextsAndListsTheBody) {
  sts6::Response r{"SM!KQ", 0, "SM?KQPs~", "SM!KQ00ACTIVE~Pk~1234\r", {"ACTIVE", "Pk"}};
  EXPECT_EQ(
      sts6::Describe(r),
      R"(sts6.Response{ID:"SM!KQ", Status:0, Send:"SM?KQPs~", Recv:"SM!KQ00ACTIVE~Pk~1234\r", Body:[]string{"ACTIVE", "Pk"}})");
}

}  // namespace

/*
 * Checks how an attribute list becomes a key record, without a module. The first group hands bare
 * lists to applyAttributes, mostly through Attributes; the second sends built replies through
 * sts6::ParseReply and then parseKey. Together the tables fix two kinds of bad input: a value that
 * does not read silently leaves the field at its fallback, while a reply with no list, or a list
 * with no ";", is an error.
 */
#include "sts6/cmd/key.h"

#include <tuple>

#include <gtest/gtest.h>

#include "tests/testsupport.h"

namespace {

using testsupport::Reply;

// Starts from a default record and reads in the default mode, Wanted::all, so a field the list
// does not set shows its default in the result.
api::Key Attributes(std::string_view list) {
  api::Key key;
  key.KeyID = 5;
  cmd::applyAttributes(list, key);
  return key;
}

TEST(ApplyAttributes, LastTwoElementsAreNeverRead) {
  struct Case {
    std::string list;
    int32_t revision, expiry, sgc;
  };
  // A list ending in ";;" splits into its attributes plus two empty elements, and those two are
  // the ones dropped; that is why most lists here and below end that way. "KRN1;KEN2;SGC3" has no
  // such padding, so KEN2 and SGC3 are dropped and only KRN1 is read. Numbers too large stop at
  // the int32 limits, but a stray character still gives 0 however long the digits are.
  const Case cases[] = {
      {"KRN1;KEN2;SGC123456;X;Y", 1, 2, 123456},
      {"KRN1;KEN2;SGC3", 1, 0, 0},  // attributes, but the last two
      {"KRN1;KRN2;;", 2, 0, 0},     // the last occurrence wins
      {"KRN1;KEN2", 0, 0, 0},       // exactly two elements: nothing read
      {";KRN1;KEN2", 0, 0, 0},
      {"KRN1;;;", 1, 0, 0},
      {"krn1;KRN 2; KRN3;KR;;K;KRN4;;", 4, 0, 0},  // lower case, blanks and short elements skipped
      {"KRN99999999999;KEN-99999999999;SGC+7;;", 2147483647, -2147483647 - 1, 7},
      {"KRN;KENx;SGC1.5;;", 0, 0, 0},  // values that do not read give 0
      {"SGC123456789;KRN-5;KEN+12;;", -5, 12, 123456789},
      {"SGC1234567890;KRN-0;KEN0000000000255;;", 0, 255, 1234567890},
      {"KRN5x;KEN5 ;SGC-;;", 0, 0, 0},
      {"KRN+;KEN-x;SGC12345678901234567890x;;", 0, 0, 0},
      {"K;KRN5;;", 5, 0, 0},  // a ";" where a code would be
      {"KR;KEN6;K;X;Y", 0, 6, 0},
  };
  for (const auto& c : cases) {
    // Revision, Expiry and SGC are all printed fields, so both modes must give the same result for
    // every list.
    for (cmd::Wanted wanted : {cmd::Wanted::all, cmd::Wanted::printed}) {
      api::Key key;
      key.KeyID = 5;
      cmd::applyAttributes(c.list, key, wanted);
      // The key number comes from the caller, not from the list, so the 5 set beforehand must
      // survive.
      EXPECT_EQ(key.KeyID, 5) << c.list;
      EXPECT_EQ(key.Revision, c.revision) << c.list;
      EXPECT_EQ(key.Expiry, c.expiry) << c.list;
      EXPECT_EQ(key.SGC, c.sgc) << c.list;
    }
  }
}

// One list holds every code at once, plus the unknown XYZ1, which must be skipped without
// disturbing its neighbours. CLM-12.5e1 is -12.5 times 10, or -125, which a float holds exactly,
// so comparing with == is sound.
TEST(ApplyAttributes, EveryCodeSetsItsField) {
  const api::Key key =
      Attributes("ACT20240229T120000Z;BDT19930101T000000Z;CLM-12.5e1;DKG04;IUT20301231T235959Z;KEN255;KRN3;"
                 "KSLkmc=1;KTC2;SGC123456;ULM-9;XYZ1;;");
  EXPECT_EQ(api::DateTimeText(key.Activedate), "2024-02-29 12:00:00 +0000 UTC");
  EXPECT_EQ(api::DateTimeText(key.BaseDate), "1993-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(key.CurrencyLimit, -125.0f);
  EXPECT_EQ(key.Version, api::Version::V6);
  EXPECT_EQ(api::DateTimeText(key.EndDate), "2030-12-31 23:59:59 +0000 UTC");
  EXPECT_EQ(key.Expiry, 255);
  EXPECT_EQ(key.Revision, 3);
  // The value is everything after the three-letter code up to the next ";", so the "=" belongs to
  // the name.
  EXPECT_EQ(key.KmcName, "kmc=1");
  EXPECT_EQ(key.Type, 2);
  EXPECT_EQ(key.SGC, 123456);
  EXPECT_EQ(key.UnitLimit, -9);
}

// The key list reads only what the table prints: the same printed fields as a
// whole record, and nothing else.
TEST(ApplyAttributes, PrintedOnlyReadsThePrintedFieldsAlike) {
  const std::string list = "ACT20240229T120000Z;BDT19930101T000000Z;CLM-12.5e1;DKG04;IUT20301231T235959Z;KEN255;KRN3;"
                           "KSLkmc=1;KTC2;SGC123456;ULM-9;XYZ1;;";
  api::Key all, printed;
  all.KeyID = printed.KeyID = 5;
  cmd::applyAttributes(list, all);
  cmd::applyAttributes(list, printed, cmd::Wanted::printed);
  const api::KeyRow a = api::RowOf(all), p = api::RowOf(printed);
  EXPECT_EQ(std::tie(a.KeyID, a.SGC, a.Version, a.Type, a.Revision, a.Expiry, a.BaseDate),
            std::tie(p.KeyID, p.SGC, p.Version, p.Type, p.Revision, p.Expiry, p.BaseDate));
  // Two records that had read nothing would also compare equal above; this check and the next show
  // that the printed fields were really filled.
  EXPECT_EQ(p.SGC, 123456);
  EXPECT_TRUE(p.BaseDate.has_value());
  // The list does carry ACT, IUT, CLM, KSL and ULM, so defaults here prove that the printed mode
  // passed over them.
  EXPECT_FALSE(printed.Activedate.has_value());
  EXPECT_FALSE(printed.EndDate.has_value());
  EXPECT_EQ(printed.CurrencyLimit, 0.0f);
  EXPECT_EQ(printed.KmcName, "");
  EXPECT_EQ(printed.UnitLimit, 0);
}

TEST(ApplyAttributes, GenerationCode) {
  struct Case {
    std::string list;
    api::Version version;
  };
  // Only the exact value "04" gives V6. Any other value, even "4", "004" or nothing, gives V4,
  // whereas a list without DKG leaves the default version. In the last case the later DKG02
  // replaces the V6 set by DKG04.
  const Case cases[] = {
      {"DKG04;;", api::Version::V6},  {"DKG02;;", api::Version::V4},       {"DKG4;;", api::Version::V4},
      {"DKG004;;", api::Version::V4}, {"DKG;;", api::Version::V4},         {"DKG04 ;;", api::Version::V4},
      {"KRN1;;", api::Version{}},     {"DKG04;DKG02;;", api::Version::V4},
  };
  for (const auto& c : cases) EXPECT_EQ(Attributes(c.list).Version, c.version) << c.list;
}

// The values fail by shape (no "Z", a digit missing, an extra character, a non-digit) or by
// calendar: month 13, 31 April, hour 24, and 29 February in 2023, which is no leap year. Each goes
// through all three date codes, which must treat it alike.
TEST(ApplyAttributes, DateValuesThatDoNotReadGiveTheZeroDateTime) {
  for (std::string value :
       {"20241301T000000Z", "20240101T000000", "2024010T000000Z", "20240101T000000Z0", "20230229T000000Z", "",
        "2024/101T000000Z", "20240101T00000*Z", "20240101T0:0000Z", "20240431T000000Z", "20240101T240000Z"}) {
    const api::Key key = Attributes("ACT" + value + ";BDT" + value + ";IUT" + value + ";;");
    EXPECT_FALSE(key.Activedate.has_value()) << value;
    EXPECT_FALSE(key.BaseDate.has_value()) << value;
    EXPECT_FALSE(key.EndDate.has_value()) << value;
  }
}

TEST(ApplyAttributes, CurrencyLimitIsASingleDecimalNumber) {
  struct Case {
    std::string value;
    float limit;
  };
  // The whole value must read as a number, so "1e" gives 0 and not 1. 16777217 is 2^24 + 1, which
  // a float cannot hold, and rounds to 16777216. Too large a value falls back to 0, while -1e-40
  // is kept as a subnormal number.
  const Case cases[] = {
      {"100", 100.0f},
      {"+1.5", 1.5f},
      {"-0.25", -0.25f},
      {".5", 0.5f},
      {"2.", 2.0f},
      {"1E3", 1000.0f},
      {"1e+2", 100.0f},
      {"25e-1", 2.5f},
      {"0.1", 0.1f},  // rounded once to single precision
      {"16777217", 16777216.0f},
      {"", 0},
      {"abc", 0},
      {"1,5", 0},
      {"1e", 0},
      {".", 0},
      {"inf", 0},
      {"NaN", 0},
      {"0x10", 0},
      {" 1", 0},
      {"1 ", 0},
      {"--1", 0},
      {"1e99", 0},          // beyond the float range
      {"-1e-40", -1e-40f},  // below the normal range, still a number
      {"1e-99", 0.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(Attributes("CLM" + c.value + ";;").CurrencyLimit, c.limit) << c.value;
}

// "KSL" is exactly as long as a code, so it is not skipped as too short and sets an empty value.
// The field starts as "before" because an untouched default would be empty too.
TEST(ApplyAttributes, EmptyKmcName) {
  api::Key key;
  key.KmcName = "before";
  cmd::applyAttributes("KSL;;", key);
  EXPECT_EQ(key.KmcName, "");
}

// Uses EXPECT_FALSE because the fatal ASSERT macros cannot be used in a function that returns a
// value.
sts6::Response Parsed(const std::vector<std::string>& fields) {
  auto [reply, err] = sts6::ParseReply("SM?GAN5~", Reply("SM!GA", 0, fields));
  EXPECT_FALSE(err) << err.Text();
  return reply;
}

// The leading "P" is the type letter and is removed before the list is split; the second body
// field has no effect.
TEST(ParseKey, ReadsTheFirstBodyField) {
  auto [key, err] = cmd::parseKey(5, Parsed({"PKRN1;KEN2;SGC123456;X;Y", "Pignored"}));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(key.KeyID, 5);
  EXPECT_EQ(key.Revision, 1);
  EXPECT_EQ(key.SGC, 123456);

  // After the type letter only ";" is left: two empty elements, both dropped. The separator is
  // there, so this is a success with nothing but the key number set.
  auto [bare, bare_err] = cmd::parseKey(7, Parsed({"P;"}));
  ASSERT_FALSE(bare_err) << bare_err.Text();
  EXPECT_EQ(bare.KeyID, 7);
  EXPECT_EQ(bare.Version, api::Version{});
}

TEST(ParseKey, MissingListOrSeparatorIsAnError) {
  struct Case {
    std::vector<std::string> fields;
    std::string message;
  };
  const Case cases[] = {
      {{}, "reply carries no attribute list: sts6.Response{"},
      {{""}, "attribute list without \";\": sts6.Response{"},
      {{"P"}, "attribute list without \";\": sts6.Response{"},
      {{"PKRN1"}, "attribute list without \";\": sts6.Response{"},
      {{";KRN1"}, "attribute list without \";\": sts6.Response{"},  // the ";" was the type letter
  };
  for (const auto& c : cases) {
    auto [key, err] = cmd::parseKey(5, Parsed(c.fields));
    ASSERT_TRUE(err) << c.message;
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // reply's description is left open.
    EXPECT_EQ(err.Text().rfind(c.message, 0), 0u) << err.Text();
    // A failure returns a default record, not one already carrying the requested number 5.
    EXPECT_EQ(key.KeyID, 0);
  }
}

}  // namespace

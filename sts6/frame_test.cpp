// The wire framing against the byte layouts the module speaks.

#include "sts6/frame.h"

#include <gtest/gtest.h>

namespace {

// Takes numbers because a string literal converted to std::string would stop at its first zero
// byte, and the frame header holds one.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

TEST(Encode, SerialLineAndNetworkFrameHoldTheExactBytes) {
  EXPECT_EQ(sts6::EncodeLine("SM?GL"), Bytes({0x53, 0x4D, 0x3F, 0x47, 0x4C, 0x36, 0x39, 0x39, 0x31, 0x0D}));
  EXPECT_EQ(sts6::EncodeFrame(sts6::EncodeLine("SM?GL")),
            Bytes({0x00, 0x10, 0xED, 0xF1, 0x2B, 0x00, 0xFE, 0xED}) + "SM?GL6991\r");
  // Eight command bytes, four digits and the line end make 13; with the 6-byte header the length
  // is 19, or 0x13.
  EXPECT_EQ(sts6::EncodeFrame(sts6::EncodeLine("SM?GAN5~")),
            Bytes({0x00, 0x13, 0xED, 0xF1, 0x2B, 0x00, 0xFE, 0xED}) + "SM?GAN5~768A\r");
  EXPECT_EQ(sts6::EncodeFrame(""), Bytes({0x00, 0x06, 0xED, 0xF1, 0x2B, 0x00, 0xFE, 0xED}));
}

// 65529 payload bytes plus the 6-byte header make 65535, the most two bytes can hold; one more
// would wrap the length to 0.
TEST(Encode, LargestPayloadFillsTheLengthField) {
  std::string frame = sts6::EncodeFrame(std::string(sts6::kMaxPayload, 'x'));
  EXPECT_EQ(frame.substr(0, 2), Bytes({0xFF, 0xFF}));
  auto [decoded, err] = sts6::DecodeFrame(frame);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(decoded.size, frame.size());
  EXPECT_EQ(decoded.payload.size(), sts6::kMaxPayload);
}

TEST(DecodeFrame, CutsOneFrameOrWaitsForTheRest) {
  const std::string header = Bytes({0xED, 0xF1, 0x2B, 0x00, 0xFE, 0xED});
  struct Case {
    std::string bytes;
    size_t size;
    std::string payload;
    std::string error;
  };
  // The two rows with length 3 differ only in how much has arrived: the error appears once all 5
  // claimed bytes are there, and size 5 leaves the sixth byte in the buffer.
  const Case cases[] = {
      {"", 0, "", ""},                                               // nothing yet
      {Bytes({0x00}), 0, "", ""},                                    // half a length field
      {Bytes({0x00, 0x08}) + header.substr(0, 3), 0, "", ""},        // part of the header
      {Bytes({0x00, 0x08}) + header + "a", 0, "", ""},               // part of the payload
      {Bytes({0x00, 0x06}) + header, 8, "", ""},                     // an empty payload
      {Bytes({0x00, 0x08}) + header + "ab" + "next", 10, "ab", ""},  // bytes after it stay
      {Bytes({0x00, 0x03, 0xED}), 0, "", ""},                        // short, and still arriving
      {Bytes({0x00, 0x03, 0xED, 0xF1, 0x2B, 0x00}), 5, "",           // short: its bytes can be dropped
       "frame length 3 is shorter than the 6-byte frame header"},
      {Bytes({0x00, 0x00, 0x10}), 2, "", "frame length 0 is shorter than the 6-byte frame header"},
  };
  for (const Case& c : cases) {
    auto [frame, err] = sts6::DecodeFrame(c.bytes);
    // The inputs hold zero and unprintable bytes, so a failure message prints them escaped.
    EXPECT_EQ(frame.size, c.size) << testing::PrintToString(c.bytes);
    EXPECT_EQ(frame.payload, c.payload) << testing::PrintToString(c.bytes);
    EXPECT_EQ(err.Text(), c.error) << testing::PrintToString(c.bytes);
    // The head is empty for an incomplete or too short frame, so it is compared for whole ones
    // alone.
    if (frame.size > 0 && !err) {
      EXPECT_EQ(frame.head, c.bytes.substr(0, 8));
    }
  }
}

TEST(DecodeLine, CutsAtTheFirstCarriageReturn) {
  EXPECT_EQ(sts6::DecodeLine("SM?GL6991").size, 0u);
  auto first = sts6::DecodeLine("SM?GL6991\rSM?KF");
  EXPECT_EQ(first.size, 10u);
  EXPECT_EQ(first.line, "SM?GL6991");
  // An empty line still has size 1, which tells it apart from size 0, where no line end has
  // arrived.
  EXPECT_EQ(sts6::DecodeLine("\r").size, 1u);
}

TEST(CommandOf, DropsTheFourChecksumDigits) {
  EXPECT_EQ(sts6::CommandOf("SM?GL6991"), "SM?GL");
  // Exactly four characters are taken as all checksum, while three are too few to cut and come
  // back whole.
  EXPECT_EQ(sts6::CommandOf("6991"), "");
  EXPECT_EQ(sts6::CommandOf("abc"), "abc");
}

}  // namespace

// Unit tests of the simulator's command answers and exchange texts (no I/O).

#include "merik-sim/commands.h"

#include <cctype>

#include <gtest/gtest.h>

#include "armor/armor.h"
#include "crc16/crc16.h"
#include "merik-sim/exchange.h"
#include "merik-sim/respond.h"

namespace sim {
namespace {

// Adds the checksum that Answer compares first, so the command gets past the 01 and 02 statuses
// and reaches its handler.
std::string Line(std::string_view command) { return std::string(command) + crc16::ChecksumText(command); }

// The reply text without its checksum and CR, after checking both.
std::string Body(const std::string& reply) {
  // The shortest reply has 12 characters: five of identifier, two status digits, four checksum
  // digits and the CR.
  EXPECT_GE(reply.size(), 12u);
  EXPECT_EQ(reply.back(), '\r');
  std::string text = reply.substr(0, reply.size() - 5);
  EXPECT_EQ(reply.substr(reply.size() - 5, 4), crc16::ChecksumText(text)) << reply;
  return text;
}

// Two slots and one key: slot "1" keeps the default state, which the tests expect to read as
// ACTIVE, and slot "2" is pending with no centre and no keys.
Simulator Fixture() {
  Simulator sim;
  Slot slot;
  slot.id = "1";
  slot.kmc = "KMC-ZA01";
  sim.state.AddSlot(slot);
  Slot pending;
  pending.id = "2";
  pending.state = SlotState::Pending;
  sim.state.AddSlot(pending);
  Key key;
  key.number = 5;
  key.values[AttributeIndex("KRN")] = "1";
  key.present[AttributeIndex("KRN")] = true;
  key.values[AttributeIndex("SGC")] = "123456";
  key.present[AttributeIndex("SGC")] = true;
  // Sealing follows the attributes, because SM?GA answers from the sealed list and not from
  // `values`.
  Seal(key);
  // Going round AddKey is deliberate: FindKey must also find a key put straight into the map. The
  // slot needs the number separately, as SM?KQ lists the slot's own `keys`.
  sim.state.keys.emplace(5, key);
  sim.state.slots[0].keys.push_back(5);
  return sim;
}

// Takes the simulator by reference, so what one command changes is there for the next; Body checks
// the frame of each reply on the way.
std::string Ask(Simulator& sim, std::string_view command) {
  std::string reply;
  Answer(sim, Line(command), reply);
  return Body(reply);
}

// A key's attribute reply is kept once built: asked again it is the same, and
// a key sealed anew answers with its new list and that list's checksum.
TEST(Answer, KeptKeyAttributeRepliesFollowTheKey) {
  Simulator sim = Fixture();
  const std::string first = Ask(sim, "SM?GAN5~");  // Body checks every checksum
  EXPECT_EQ(Ask(sim, "SM?GAN5~"), first);
  Key& key = sim.state.keys.at(5);
  key.values[AttributeIndex("KRN")] = "2";
  // The new list can only show if sealing also empties the kept reply, since ReplyBuilder::Kept
  // copies out any non-empty one unchanged.
  Seal(key);
  const std::string changed = Ask(sim, "SM?GAN5~");
  EXPECT_NE(changed, first);
  EXPECT_NE(changed.find("KRN2;"), std::string::npos) << changed;
}

// Keys are found whether their numbers are dense (the vector) or scattered
// (the map), and whether or not they were added through AddKey; numbers no
// key has are unknown, below, between and above the others alike.
TEST(State, FindsEveryKeyAndNoOther) {
  Simulator sim = Fixture();  // key 5 put straight into the map
  // The last number is the largest an int32_t holds; with ten digits it is parsed by from_chars
  // and not by the short digit loop.
  for (int32_t number : {1, 2, 3, 7, 100000, 2147483647}) {
    Key key;
    key.number = number;
    key.values[AttributeIndex("KRN")] = std::to_string(number % 9 + 1);
    key.present[AttributeIndex("KRN")] = true;
    Seal(key);
    sim.state.AddKey(std::move(key));
  }
  for (int32_t number : {1, 2, 3, 5, 7, 100000, 2147483647}) {
    const Key* key = sim.state.FindKey(number);
    ASSERT_NE(key, nullptr) << number;
    EXPECT_EQ(key->number, number);
    EXPECT_EQ(Ask(sim, "SM?GAN" + std::to_string(number) + "~").substr(0, 7), "SM!GA00") << number;
  }
  // The minus sign of -1 is left to from_chars, which accepts it, so the answer is unknown key
  // (06) and not bad parameter (04).
  for (int32_t number : {-1, 0, 4, 6, 8, 1024, 99999, 2147483646}) {
    EXPECT_EQ(sim.state.FindKey(number), nullptr) << number;
    EXPECT_EQ(Ask(sim, "SM?GAN" + std::to_string(number) + "~"), "SM!GA06") << number;
  }
  // A removed key is gone from the index too (its map node no longer exists).
  sim.state.RemoveKey(2);
  sim.state.RemoveKey(100000);
  for (int32_t number : {2, 100000}) {
    EXPECT_EQ(sim.state.FindKey(number), nullptr) << number;
    EXPECT_EQ(Ask(sim, "SM?GAN" + std::to_string(number) + "~"), "SM!GA06") << number;
  }
  // A moved state finds its keys in the map that moved with it; a copy in its own.
  const Simulator copy = sim;
  // The copy has to be taken first, as `sim` is given up here.
  const Simulator moved = std::move(sim);
  for (const Simulator* other : {&copy, &moved}) {
    const Key* key = other->state.FindKey(3);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->number, 3);
    // Compares addresses, not values: a copy whose index still pointed into the source's map would
    // pass the number check above but fail here.
    EXPECT_EQ(key, &other->state.keys.at(3));
  }
}

// The less obvious rows: N0005 finds key 5, as leading zeros add nothing; N+5 is 04, since
// from_chars takes no plus sign; 2147483648 is one past int32_t, so also 04. The empty command has
// a matching checksum and therefore ends as unknown command (03), not malformed (02). The SM?KL
// rows get 26 and 09 because the slot's state is tested before the key line is parsed.
TEST(Answer, RepliesAndStatuses) {
  struct Case {
    std::string command, want;
  } cases[] = {
      {"SM?GL", "SM!GL00P1~P2~"},
      {"SM?KQP1~", "SM!KQ00ACTIVE~PKMC-ZA01~N1~N0~P1~P-~N5~"},
      {"SM?KQP2~", "SM!KQ00PENDING~P~N0~N0~P2~P-~"},
      {"SM?GAN5~", "SM!GA00PKRN1;SGC123456;KCV" + crc16::ChecksumText("KRN1;SGC123456;") + ";END~"},
      {"SM?GAN6~", "SM!GA06"},
      {"SM?GAN5x~", "SM!GA04"},
      {"SM?GAP5~", "SM!GA04"},
      {"SM?GAN5", "SM!GA04"},
      {"SM?GAN5~N6~", "SM!GA04"},
      {"SM?GAN0005~", "SM!GA00PKRN1;SGC123456;KCV" + crc16::ChecksumText("KRN1;SGC123456;") + ";END~"},
      {"SM?GAN-5~", "SM!GA06"},
      {"SM?GAN+5~", "SM!GA04"},
      {"SM?GAN~", "SM!GA04"},
      {"SM?GAN99999999999~", "SM!GA04"},
      {"SM?GAN2147483648~", "SM!GA04"},
      {"SM?KQP9~", "SM!KQ05"},
      {"SM?KQ~", "SM!KQ04"},
      {"SM?GLP1~", "SM!GL04"},
      {"SM?ZZ", "SM!ZZ03"},
      {"", "SM!??03"},
      {"SM?KLP1~PVKL1;KCV0000~", "SM!KL26"},
      {"SM?KLP2~PVKL1;KCV0000~", "SM!KL09"},
      {"SM?KFP2~", "SM!KF09"},
      {"SM?KF~", "SM!KF04"},
      {"SM?KRPnonsense~", "SM!KR07"},
      {"SM?KCP~", "SM!KC04"},
  };
  for (const auto& c : cases) {
    // A fresh simulator for each row keeps the rows independent of their order.
    Simulator sim = Fixture();
    EXPECT_EQ(Ask(sim, c.command), c.want) << c.command;
  }
}

// Status 01 means the four digits were read but do not match, as with 0000; 02 means they could
// not be read, as with the "g" in 6g91 or a line of two characters.
TEST(Answer, ChecksumAndShortLines) {
  Simulator sim = Fixture();
  std::string reply;
  Answer(sim, "SM?GL0000", reply);
  EXPECT_EQ(Body(reply), "SM!GL01");
  Answer(sim, "SM?GL6991", reply);
  EXPECT_EQ(Body(reply), "SM!GL00P1~P2~");
  Answer(sim, "SM?GL6g91", reply);
  EXPECT_EQ(Body(reply), "SM!GL02");
  // Checksum digits are read in either case.
  for (const std::string command : {"SM?KQP1~", "SM?KQP2~", "SM?GAN5~"}) {
    std::string digits = crc16::ChecksumText(command);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Answer(sim, command + digits, reply);
    EXPECT_EQ(Body(reply).substr(0, 7), command.substr(0, 2) + "!" + command.substr(3, 2) + "00") << digits;
  }
  Answer(sim, "12", reply);
  EXPECT_EQ(Body(reply), "SM!??02");
  AnswerMalformed(reply);
  EXPECT_EQ(Body(reply), "SM!??02");
}

TEST(Answer, ForcedStatusReplacesTheCommand) {
  Simulator sim = Fixture();
  // Forced statuses are looked up by the five-character code after the checksum test and before
  // the handler, so SM?GL lists nothing while SM?GA still works.
  sim.forced["SM?GL"] = 42;
  EXPECT_EQ(Ask(sim, "SM?GL"), "SM!GL42");
  EXPECT_EQ(Ask(sim, "SM?GAN5~").substr(0, 7), "SM!GA00");
}

// The whole load cycle inside one simulator, from public key to visible keys.
TEST(Answer, LoadCycleMakesKeysVisible) {
  Simulator sim = Fixture();
  std::string reply = Ask(sim, "SM?KCPthe public key~");
  std::string request = RequestText("the public key");
  EXPECT_EQ(reply, "SM!KC00P" + KmcName(Fingerprint("the public key")) + "~P" + request + "~");

  // The request is 86 characters long, so it is wrapped into lines of 64 and 22; Respond has to
  // join them again before the request checksum can match.
  std::string armored = "--STS:VKLOAD.REQ.1 BEGINS--\r\n" + request.substr(0, 64) + "\r\n" + request.substr(64) +
                        "\r\n--STS:VKLOAD.REQ.1 ENDS--\n";
  auto [response, err] = Respond(armored, {.sgc = 600123, .count = 2});
  ASSERT_FALSE(err) << err.Text();
  std::vector<std::string> lines;
  // The split counts on every line, the last one too, ending in a newline, which leaves `at` equal
  // to the size at the end.
  for (size_t at = 0; at < response.size();) {
    size_t end = response.find('\n', at);
    lines.push_back(response.substr(at, end - at));
    at = end + 1;
  }
  // A slot request, a comment and the two keys asked for by `count`. It must be an ASSERT, as the
  // lines are indexed up to 3 below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1][0], '#');

  // Two slots exist, so the first name tried is "slot3"; the keys then get 6 and 7, following key
  // 5.
  EXPECT_EQ(Ask(sim, "SM?KRP" + lines[0] + "~"), "SM!KR00Pslot3~P" + KmcName(Fingerprint("the public key")) + "~");
  EXPECT_EQ(Ask(sim, "SM?KLPslot3~P" + lines[2] + "~"), "SM!KL00N6~");
  EXPECT_EQ(Ask(sim, "SM?KLPslot3~P" + lines[3] + "~"), "SM!KL00N7~");
  EXPECT_EQ(Ask(sim, "SM?GAN6~"), "SM!GA06") << "keys stay hidden until the slot is finished";
  EXPECT_EQ(Ask(sim, "SM?KQPslot3~").substr(0, 14), "SM!KQ00LOADING");
  // The cut line is refused before a number is drawn or anything is staged, so the finish below
  // still reports two keys.
  EXPECT_EQ(Ask(sim, "SM?KLPslot3~P" + lines[3].substr(0, 20) + "~"), "SM!KL08");
  EXPECT_EQ(Ask(sim, "SM?KFPslot3~"), "SM!KF00Pslot3~N2~");
  EXPECT_EQ(Ask(sim, "SM?GL"), "SM!GL00P1~P2~Pslot3~");
  std::string slot = Ask(sim, "SM?KQPslot3~");
  EXPECT_TRUE(slot.starts_with("SM!KQ00ACTIVE~")) << slot;
  EXPECT_TRUE(slot.ends_with("~N6~N7~")) << slot;
  std::string attributes = Ask(sim, "SM?GAN7~");
  EXPECT_NE(attributes.find("KRN2;"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("SGC600123;"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("KEN255;"), std::string::npos) << attributes;

  // Without `reload` an active slot can be neither reserved nor finished again.
  EXPECT_EQ(Ask(sim, "SM?KRP" + lines[0] + "~"), "SM!KR26");
  EXPECT_EQ(Ask(sim, "SM?KFPslot3~"), "SM!KF26");
}

TEST(Exchange, KeyLineRoundTripAndDamage) {
  Key key;
  key.values[AttributeIndex("KRN")] = "3";
  key.present[AttributeIndex("KRN")] = true;
  std::string line = KeyLine(key);
  auto [parsed, err] = ParseKeyLine(line);
  ASSERT_FALSE(err);
  EXPECT_EQ(parsed.values[AttributeIndex("KRN")], "3");
  // Three kinds of damage: a broken prefix, a check value ending in a character that is no hex
  // digit, and an unknown code under a correct check value, which only the attribute test can
  // refuse.
  for (const std::string& bad : {line.substr(1), line.substr(0, line.size() - 1) + "X",
                                 std::string("VKL1;XYZ1;KCV") + crc16::ChecksumText("VKL1;XYZ1")}) {
    EXPECT_TRUE(ParseKeyLine(bad).second) << bad;
  }
  // The extra "0" makes five characters after ";CRC=", and the comparison takes exactly the four
  // digits.
  EXPECT_TRUE(ParseRequest(RequestText("k") + "0").second);
  EXPECT_FALSE(ParseRequest(RequestText("k")).second);
}

TEST(Respond, RejectsWhatIsNotARequest) {
  EXPECT_TRUE(Respond("hello\n", {}).second);
  EXPECT_TRUE(Respond("--STS:VKLOAD.REQ.1 BEGINS--\r\nVKREQ1;junk\r\n--STS:VKLOAD.REQ.1 ENDS--", {}).second);
  // Lines are trimmed and joined, blank ones vanish and text after the end marker is dropped, but
  // a "--STS:" line that is not the end marker stays content.
  EXPECT_EQ(armor::rdArmor("  --STS:X BEGINS--\r\n a \r\n\r\nb\r\n --STS:c\r\n--STS:X ENDS--\r\nzzz"), "ab--STS:c");
}

}  // namespace
}  // namespace sim

#include "merik-sim/commands.h"

#include <charconv>
#include <cstdio>

#include "crc16/crc16.h"
#include "merik-sim/exchange.h"
#include "sts6/frame.h"

namespace sim {

namespace {

// Builds a reply in place; each Field call appends one "~"-terminated field.
struct ReplyBuilder {
  std::string& out;
  ReplyBuilder(std::string& reply, std::string_view id, int status) : out(reply) {
    out.clear();
    out.append(id);
    out += static_cast<char>('0' + status / 10 % 10);
    out += static_cast<char>('0' + status % 10);
  }
  void Field(std::string_view type, std::string_view value) {
    out.append(type);
    out.append(value);
    out += '~';
  }
  void Number(int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    Field("N", std::string_view(buf, end - buf));
  }
  void Finish() {
    out += crc16::ChecksumText(out);
    out += '\r';
  }
};

void StatusOnly(std::string& reply, std::string_view id, int status) {
  ReplyBuilder b(reply, id, status);
  b.Finish();
}

// The reply identifier: the command code with "?" turned into "!", or
// "SM!??" when the command does not start with five printable characters.
std::string_view ReplyId(std::string_view command, char (&buf)[5]) {
  if (command.size() < 5) return "SM!??";
  for (int i = 0; i < 5; ++i) {
    unsigned char c = command[i];
    if (c < 32 || c > 125) return "SM!??";
    buf[i] = static_cast<char>(c);
  }
  if (buf[2] == '?') buf[2] = '!';
  return std::string_view(buf, 5);
}

bool HexDigit(char c, int& value) {
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else return false;
  return true;
}

// Splits "p1~p2~" into parameters; false when the text does not end in "~",
// the count differs from `want`, or a parameter lacks its type letter.
template <size_t N>
bool Params(std::string_view text, const char (&types)[N + 1], std::string_view (&out)[N]) {
  size_t count = 0;
  while (!text.empty()) {
    size_t tilde = text.find('~');
    if (tilde == std::string_view::npos || count == N) return false;
    std::string_view field = text.substr(0, tilde);
    if (field.empty() || field[0] != types[count]) return false;
    out[count++] = field.substr(1);
    text.remove_prefix(tilde + 1);
  }
  return count == N;
}

bool ParseKeyNumber(std::string_view text, int32_t& number) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return ec == std::errc() && end == text.data() + text.size();
}

void KeyList(Simulator& sim, std::string_view id, std::string& reply) {
  ReplyBuilder b(reply, id, kOk);
  for (const Slot& slot : sim.state.slots) b.Field("P", slot.id);
  b.Finish();
}

void SlotQuery(Simulator& sim, std::string_view id, std::string_view params, std::string& reply) {
  std::string_view p[1];
  if (!Params<1>(params, "P", p)) return StatusOnly(reply, id, kBadParameter);
  const Slot* slot = sim.state.FindSlot(p[0]);
  if (!slot) return StatusOnly(reply, id, kUnknownSlot);
  ReplyBuilder b(reply, id, kOk);
  b.out.append(StateWord(slot->state));
  b.out += '~';
  b.Field("P", slot->kmc);
  b.Number(static_cast<int64_t>(slot->keys.size()));
  b.Number(static_cast<int64_t>(slot->staged.size()));
  b.Field("P", slot->id);
  b.Field("P", slot->request.empty() ? std::string_view("-") : std::string_view("VKRESP1"));
  for (int32_t key : slot->keys) b.Number(key);
  b.Finish();
}

void KeyAttributes(Simulator& sim, std::string_view id, std::string_view params, std::string& reply) {
  std::string_view p[1];
  int32_t number = 0;
  if (!Params<1>(params, "N", p) || !ParseKeyNumber(p[0], number)) return StatusOnly(reply, id, kBadParameter);
  const Key* key = sim.state.FindKey(number);
  if (!key) return StatusOnly(reply, id, kUnknownKey);
  ReplyBuilder b(reply, id, kOk);
  b.Field("P", key->list);
  b.Finish();
}

void CreateRequest(std::string_view id, std::string_view params, std::string& reply) {
  std::string_view p[1];
  if (!Params<1>(params, "P", p) || p[0].empty()) return StatusOnly(reply, id, kBadParameter);
  std::string request = RequestText(p[0]);
  ReplyBuilder b(reply, id, kOk);
  b.Field("P", KmcName(Fingerprint(p[0])));
  b.Field("P", request);
  b.Finish();
}

void Reserve(Simulator& sim, std::string_view id, std::string_view params, std::string& reply) {
  std::string_view p[1];
  if (!Params<1>(params, "P", p)) return StatusOnly(reply, id, kBadParameter);
  auto [kmc, err] = ParseSlotRequest(p[0]);
  if (err) return StatusOnly(reply, id, kBadSlotRequest);
  State& state = sim.state;
  Slot* slot = nullptr;
  for (Slot& candidate : state.slots)
    if (candidate.kmc == kmc) slot = &candidate;
  if (slot && slot->state == SlotState::Active) return StatusOnly(reply, id, kSlotActive);
  if (!slot) {
    Slot fresh;
    int serial = static_cast<int>(state.slots.size());
    do fresh.id = "slot" + std::to_string(++serial);
    while (state.FindSlot(fresh.id));
    fresh.kmc = kmc;
    slot = &state.AddSlot(std::move(fresh));
  }
  slot->state = SlotState::Loading;
  slot->staged.clear();
  slot->request = std::string(p[0]);
  ReplyBuilder b(reply, id, kOk);
  b.Field("P", slot->id);
  b.Field("P", slot->kmc);
  b.Finish();
}

// The slot a loading command names, or a status why it cannot load.
std::pair<Slot*, int> LoadingSlot(Simulator& sim, std::string_view slot_id) {
  Slot* slot = sim.state.FindSlot(slot_id);
  if (!slot) return {nullptr, kUnknownSlot};
  if (slot->state == SlotState::Active) return {nullptr, kSlotActive};
  if (slot->state != SlotState::Loading) return {nullptr, kSlotNotReserved};
  return {slot, kOk};
}

void LoadKey(Simulator& sim, std::string_view id, std::string_view params, std::string& reply) {
  std::string_view p[2];
  if (!Params<2>(params, "PP", p)) return StatusOnly(reply, id, kBadParameter);
  auto [slot, status] = LoadingSlot(sim, p[0]);
  if (!slot) return StatusOnly(reply, id, status);
  auto [key, err] = ParseKeyLine(p[1]);
  if (err) return StatusOnly(reply, id, kBadKeyLine);
  key.number = sim.state.NextKeyNumber();
  Seal(key);
  slot->staged.push_back(std::move(key));
  ReplyBuilder b(reply, id, kOk);
  b.Number(slot->staged.back().number);
  b.Finish();
}

void Finish(Simulator& sim, std::string_view id, std::string_view params, std::string& reply) {
  std::string_view p[1];
  if (!Params<1>(params, "P", p)) return StatusOnly(reply, id, kBadParameter);
  auto [slot, status] = LoadingSlot(sim, p[0]);
  if (!slot) return StatusOnly(reply, id, status);
  for (Key& key : slot->staged) {
    slot->keys.push_back(key.number);
    sim.state.keys.emplace(key.number, std::move(key));
  }
  slot->staged.clear();
  slot->state = SlotState::Active;
  ReplyBuilder b(reply, id, kOk);
  b.Field("P", slot->id);
  b.Number(static_cast<int64_t>(slot->keys.size()));
  b.Finish();
}

}  // namespace

void AnswerMalformed(std::string& reply) { StatusOnly(reply, "SM!??", kMalformedLine); }

void Answer(Simulator& sim, std::string_view line, std::string& reply) {
  std::string_view command = sts6::CommandOf(line);
  char id_buf[5];
  std::string_view id = ReplyId(command, id_buf);
  if (line.size() < 4) return StatusOnly(reply, id, kMalformedLine);
  int crc = 0;
  for (char c : line.substr(line.size() - 4)) {
    int digit = 0;
    if (!HexDigit(c, digit)) return StatusOnly(reply, id, kMalformedLine);
    crc = crc * 16 + digit;
  }
  if (crc != crc16::ChecksumSTS(command)) return StatusOnly(reply, id, kBadChecksum);

  std::string_view code = command.substr(0, 5);
  if (!sim.forced.empty()) {
    if (auto it = sim.forced.find(code); it != sim.forced.end()) return StatusOnly(reply, id, it->second);
  }
  std::string_view params = command.size() > 5 ? command.substr(5) : std::string_view();
  if (code == "SM?GA") return KeyAttributes(sim, id, params, reply);
  if (code == "SM?KQ") return SlotQuery(sim, id, params, reply);
  if (code == "SM?GL") {
    if (!params.empty()) return StatusOnly(reply, id, kBadParameter);
    return KeyList(sim, id, reply);
  }
  if (code == "SM?KC") return CreateRequest(id, params, reply);
  if (code == "SM?KR") return Reserve(sim, id, params, reply);
  if (code == "SM?KL") return LoadKey(sim, id, params, reply);
  if (code == "SM?KF") return Finish(sim, id, params, reply);
  StatusOnly(reply, id, kUnknownCommand);
}

}  // namespace sim

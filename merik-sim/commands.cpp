#include "merik-sim/commands.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

#include "crc16/crc16.h"
#include "merik-sim/exchange.h"
#include "sts6/frame.h"

namespace sim {

namespace {

// Builds a reply in place: the identifier and status "00" first, then each
// Field call appends one "~"-terminated field; Finish adds checksum and CR.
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
    // The whole field in one piece: a slot's reply holds a hundred of them.
    char buf[24] = {'N'};
    char* end = std::to_chars(buf + 1, buf + sizeof buf - 1, value).ptr;
    *end++ = '~';
    out.append(buf, static_cast<size_t>(end - buf));
  }
  void Finish() {
    if (complete) return;
    out += crc16::ChecksumText(out);
    out += '\r';
  }
  // Answers with a reply that is always the same and kept in `kept`: built
  // once (by `build`, which appends the fields), copied out after that.
  template <typename Build>
  void Kept(std::string& kept, Build build) {
    if (kept.empty()) {
      build(*this);
      Finish();
      kept = out;
    } else {
      out.assign(kept);
    }
    complete = true;
  }
  bool complete = false;  // `out` holds the whole reply: Finish adds nothing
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

// Each byte's value as a hexadecimal digit (either case), or 16 and more: a
// table, as every command's four checksum digits are read through it.
constexpr auto kHexValue = [] {
  std::array<uint8_t, 256> value{};
  value.fill(UINT8_MAX);
  for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 6; ++i) value['A' + i] = value['a' + i] = static_cast<uint8_t>(10 + i);
  return value;
}();

// The four checksum digits at the end of `line` as a number, or nothing when
// the line is too short or they are not hexadecimal.
std::optional<int> ChecksumOf(std::string_view line) {
  if (line.size() < 4) return std::nullopt;
  int crc = 0;
  for (unsigned char c : line.substr(line.size() - 4)) {
    const int digit = kHexValue[c];
    if (digit > 15) return std::nullopt;
    crc = (crc * 16) + digit;
  }
  return crc;
}

// Splits "p1~p2~" into N parameters without their type letters; nothing when
// the text does not end in "~", the count differs from N, or a parameter
// lacks its type letter (`types` holds one letter per parameter).
template <size_t N>
std::optional<std::array<std::string_view, N>> Params(std::string_view text, const char (&types)[N + 1]) {
  std::array<std::string_view, N> out;
  size_t count = 0;
  while (!text.empty()) {
    size_t tilde = text.find('~');
    if (tilde == std::string_view::npos || count == N) return std::nullopt;
    std::string_view field = text.substr(0, tilde);
    if (field.empty() || field[0] != types[count]) return std::nullopt;
    out[count++] = field.substr(1);
    text.remove_prefix(tilde + 1);
  }
  if (count != N) return std::nullopt;
  return out;
}

std::optional<int32_t> ParseKeyNumber(std::string_view text) {
  // Up to nine plain digits cannot overflow: the numbers every listing asks
  // for are summed here, anything else (a sign, more digits, junk) is left to
  // from_chars.
  if (!text.empty() && text.size() <= 9) {
    int32_t value = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
      if (digit > 9) break;
      value = (value * 10) + static_cast<int32_t>(digit);
    }
    if (i == text.size()) return value;
  }
  int32_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Every handler has this shape: it reads its parameters, changes the state and
// appends its reply fields to `b` (which already holds identifier and "00"),
// returning kOk; or it returns the status to answer with instead, fields
// dropped. A status is the module's own error value.
using Handler = Status (*)(Simulator& sim, std::string_view params, ReplyBuilder& b);

// SM?GL: the identifiers of all key slots.
Status KeyList(Simulator& sim, std::string_view params, ReplyBuilder& b) {
  if (!params.empty()) return kBadParameter;
  for (const Slot& slot : sim.state.slots) b.Field("P", slot.id);
  return kOk;
}

// SM?KQ: one slot's state, centre, counts, request and key numbers.
Status SlotQuery(Simulator& sim, std::string_view params, ReplyBuilder& b) {
  auto p = Params<1>(params, "P");
  if (!p) return kBadParameter;
  const Slot* slot = sim.state.FindSlot((*p)[0]);
  if (!slot) return kUnknownSlot;
  b.out.append(StateWord(slot->state));
  b.out += '~';
  b.Field("P", slot->kmc);
  b.Number(static_cast<int64_t>(slot->keys.size()));
  b.Number(static_cast<int64_t>(slot->staged.size()));
  b.Field("P", slot->id);
  b.Field("P", slot->request.empty() ? std::string_view("-") : std::string_view("VKRESP1"));
  for (int32_t key : slot->keys) b.Number(key);
  return kOk;
}

// SM?GA: one key's attribute list.
Status KeyAttributes(Simulator& sim, std::string_view params, ReplyBuilder& b) {
  auto p = Params<1>(params, "N");
  auto number = p ? ParseKeyNumber((*p)[0]) : std::nullopt;
  if (!number) return kBadParameter;
  const Key* key = sim.state.FindKey(*number);
  if (!key) return kUnknownKey;
  // About 200 bytes each time, the same until the key is sealed anew.
  b.Kept(key->reply, [key](ReplyBuilder& fields) { fields.Field("P", key->list); });
  return kOk;
}

// SM?KC: the key-load request for a public key.
Status CreateRequest(Simulator&, std::string_view params, ReplyBuilder& b) {
  auto p = Params<1>(params, "P");
  if (!p || (*p)[0].empty()) return kBadParameter;
  std::string_view public_key = (*p)[0];
  std::string request = RequestText(public_key);
  b.Field("P", KmcName(Fingerprint(public_key)));
  b.Field("P", request);
  return kOk;
}

// The slot that holds keys of `kmc` (the last, should there be several), or null.
Slot* SlotOf(State& state, std::string_view kmc) {
  Slot* slot = nullptr;
  for (Slot& candidate : state.slots)
    if (candidate.kmc == kmc) slot = &candidate;
  return slot;
}

// A fresh slot for `kmc`, named "slot" and the first free number from the slot count on.
Slot& AddSlotFor(State& state, const std::string& kmc) {
  Slot fresh;
  int serial = static_cast<int>(state.slots.size());
  do fresh.id = "slot" + std::to_string(++serial);
  while (state.FindSlot(fresh.id));
  fresh.kmc = kmc;
  return state.AddSlot(std::move(fresh));
}

// SM?KR: reserves the slot of the centre a slot request line names.
Status Reserve(Simulator& sim, std::string_view params, ReplyBuilder& b) {
  auto p = Params<1>(params, "P");
  if (!p) return kBadParameter;
  auto [kmc, err] = ParseSlotRequest((*p)[0]);
  if (err) return kBadSlotRequest;
  Slot* slot = SlotOf(sim.state, kmc);
  if (slot && slot->state == SlotState::Active && !sim.reload) return kSlotActive;
  if (!slot) slot = &AddSlotFor(sim.state, kmc);
  slot->state = SlotState::Loading;
  slot->staged.clear();
  ++slot->reservations;
  slot->accepted = 0;
  slot->request = std::string((*p)[0]);
  b.Field("P", slot->id);
  b.Field("P", slot->kmc);
  return kOk;
}

// The slot a loading command names, or the status why it cannot load.
std::pair<Slot*, Status> LoadingSlot(Simulator& sim, std::string_view slot_id) {
  Slot* slot = sim.state.FindSlot(slot_id);
  if (!slot) return {nullptr, kUnknownSlot};
  if (slot->state == SlotState::Active) return {nullptr, kSlotActive};
  if (slot->state != SlotState::Loading) return {nullptr, kSlotNotReserved};
  return {slot, kOk};
}

// SM?KL: stages one key line in a reserved slot.
Status LoadKey(Simulator& sim, std::string_view params, ReplyBuilder& b) {
  auto p = Params<2>(params, "PP");
  if (!p) return kBadParameter;
  auto [slot, status] = LoadingSlot(sim, (*p)[0]);
  if (!slot) return status;
  auto [key, err] = ParseKeyLine((*p)[1]);
  if (err) return kBadKeyLine;
  key.number = sim.state.NextKeyNumber();
  Seal(key);
  slot->staged.push_back(std::move(key));
  ++slot->accepted;
  b.Number(slot->staged.back().number);
  return kOk;
}

// SM?KF: makes a reserved slot's staged keys visible and the slot active.
Status Finish(Simulator& sim, std::string_view params, ReplyBuilder& b) {
  auto p = Params<1>(params, "P");
  if (!p) return kBadParameter;
  auto [slot, status] = LoadingSlot(sim, (*p)[0]);
  if (!slot) return status;
  if (sim.reload) {
    for (int32_t number : slot->keys) sim.state.RemoveKey(number);
    slot->keys.clear();
  }
  for (Key& key : slot->staged) {
    slot->keys.push_back(key.number);
    sim.state.AddKey(std::move(key));
  }
  slot->staged.clear();
  slot->state = SlotState::Active;
  ++slot->finishes;
  b.Field("P", slot->id);
  b.Number(static_cast<int64_t>(slot->keys.size()));
  return kOk;
}

// The command set: every command the simulator answers, by its code.
constexpr std::pair<std::string_view, Handler> kHandlers[] = {
    {"SM?GA", KeyAttributes}, {"SM?KQ", SlotQuery}, {"SM?GL", KeyList}, {"SM?KC", CreateRequest},
    {"SM?KR", Reserve},       {"SM?KL", LoadKey},   {"SM?KF", Finish},
};

Handler HandlerFor(std::string_view code) {
  for (const auto& [known, handler] : kHandlers)
    if (known == code) return handler;
  return nullptr;
}

}  // namespace

void AnswerMalformed(std::string& reply) { StatusOnly(reply, "SM!??", kMalformedLine); }

void Answer(Simulator& sim, std::string_view line, std::string& reply) {
  std::string_view command = sts6::CommandOf(line);
  char id_buf[5];
  std::string_view id = ReplyId(command, id_buf);
  auto crc = ChecksumOf(line);
  if (!crc) return StatusOnly(reply, id, kMalformedLine);
  if (*crc != crc16::ChecksumSTS(command)) return StatusOnly(reply, id, kBadChecksum);

  std::string_view code = command.substr(0, 5);
  if (!sim.forced.empty()) {
    if (auto it = sim.forced.find(code); it != sim.forced.end()) return StatusOnly(reply, id, it->second);
  }
  Handler handler = HandlerFor(code);
  if (!handler) return StatusOnly(reply, id, kUnknownCommand);
  std::string_view params = command.size() > 5 ? command.substr(5) : std::string_view();
  ReplyBuilder b(reply, id, kOk);
  if (Status status = handler(sim, params, b); status != kOk) return StatusOnly(reply, id, status);
  b.Finish();
}

}  // namespace sim

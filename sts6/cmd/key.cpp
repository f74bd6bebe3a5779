// Vending keys read from the module: one "SM?GL", then per slot one "SM?KQ"
// followed by one "SM?GA" per key number, strictly one after another.

#include "sts6/cmd/key.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/write.h"
#include "env/env.h"
#include "sts6/cmd/simulator.h"
#include "sts6/cmd/slot.h"

namespace cmd {

KeyList Keys;

namespace {

// A decimal floating-point number (optional sign, digits with an optional
// fraction, optional exponent) rounded once to single precision; 0 when the
// text is not such a number or lies beyond the single-precision range.
// No program here calls setlocale, so strtof reads "." as the decimal point.
float ParseFloat32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars would also take "inf", "nan" and hexadecimal forms: only plain decimals read.
  size_t i = 0, mantissa_digits = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  mantissa_digits += digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  if (mantissa_digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  if (i != text.size()) return 0;
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses underflow too; a tiny number still reads, as the
    // nearest single-precision value (possibly 0). Overflow does not read.
    value = std::strtof(std::string(text).c_str(), nullptr);
    if (std::isinf(value)) return 0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return 0;
  }
  return negative ? -value : value;
}

// An attribute code's three letters as one number, for a switch.
constexpr uint32_t Code(std::string_view code) {
  return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 16;
}

// Attribute codes are three letters; the value follows directly.
constexpr size_t kCodeSize = 3;

// The end of the element that goes on at `at`: its ";", or `end`.
const char* ElementEnd(const char* at, const char* end) {
  const auto* semicolon = static_cast<const char*>(std::memchr(at, ';', static_cast<size_t>(end - at)));
  return semicolon ? semicolon : end;
}

// The readers below take a value that starts at `at` and runs to its
// element's end (a ";" or `end`), and return that end. Where a valid value
// shows where it ends, they look no further.

// A decimal integer, read as sts6::ParseInt32 reads it. The common case, a
// sign and one to nine digits (which cannot leave the 32-bit range), is
// summed in the pass that finds the element's end; anything else is left to
// ParseInt32.
const char* ReadInt(const char* at, const char* end, int32_t& field) {
  constexpr ptrdiff_t kSafeDigits = 9;
  const char* const digits = at + (at < end && (*at == '+' || *at == '-'));
  const char* stop = digits;
  int32_t value = 0;
  for (; stop < end && stop - digits < kSafeDigits; ++stop) {
    const unsigned digit = static_cast<unsigned char>(*stop) - unsigned{'0'};
    if (digit > 9) break;
    value = (value * 10) + static_cast<int32_t>(digit);
  }
  if (stop > digits && (stop == end || *stop == ';')) {
    field = digits > at && *at == '-' ? -value : value;
    return stop;
  }
  stop = ElementEnd(stop, end);
  field = sts6::ParseInt32(std::string_view(at, static_cast<size_t>(stop - at)));
  return stop;
}

// A date-time: a valid one is 16 characters long.
const char* ReadDateTime(const char* at, const char* end, api::DateTime& field) {
  constexpr ptrdiff_t kSize = 16;
  const char* stop = end - at >= kSize && (end - at == kSize || at[kSize] == ';') ? at + kSize : ElementEnd(at, end);
  field = api::ParseDateTime(std::string_view(at, static_cast<size_t>(stop - at)));
  return stop;
}

// The generation code: "04" is the newer generation, anything else the older.
const char* ReadVersion(const char* at, const char* end, api::Version& field) {
  const char* stop = ElementEnd(at, end);
  field = std::string_view(at, static_cast<size_t>(stop - at)) == "04" ? api::Version::V6 : api::Version::V4;
  return stop;
}

// Sets the field that the attribute code of the element at `at` names and
// returns the element's end; other codes (and elements shorter than a code)
// are skipped, and so are the fields the key table does not print when only
// those are `wanted`.
const char* applyAttribute(const char* at, const char* end, api::Key& key, Wanted wanted) {
  // A code holds no ";", so an element shorter than a code never matches one.
  if (end - at < static_cast<ptrdiff_t>(kCodeSize)) return end;
  const char* value = at + kCodeSize;
  switch (Code(std::string_view(at, kCodeSize))) {
    case Code("BDT"): return ReadDateTime(value, end, key.BaseDate);
    case Code("DKG"): return ReadVersion(value, end, key.Version);
    case Code("KEN"): return ReadInt(value, end, key.Expiry);
    case Code("KRN"): return ReadInt(value, end, key.Revision);
    case Code("KTC"): return ReadInt(value, end, key.Type);
    case Code("SGC"): return ReadInt(value, end, key.SGC);
    default: break;
  }
  // The other fields' values are found first, then read if they are wanted.
  // An element with a ";" among its first three characters has no code.
  const char* stop = ElementEnd(at, end);
  if (wanted == Wanted::printed || stop < value) return stop;
  const std::string_view text(value, static_cast<size_t>(stop - value));
  switch (Code(std::string_view(at, kCodeSize))) {
    case Code("ACT"): key.Activedate = api::ParseDateTime(text); break;
    case Code("CLM"): key.CurrencyLimit = ParseFloat32(text); break;
    case Code("IUT"): key.EndDate = api::ParseDateTime(text); break;
    case Code("KSL"): key.KmcName.assign(text); break;
    case Code("ULM"): key.UnitLimit = sts6::ParseInt32(text); break;
    default: break;
  }
  return stop;
}

}  // namespace

void applyAttributes(std::string_view list, api::Key& key, Wanted wanted) {
  // The last two elements are never read: what is read ends at the ";"
  // before the second-to-last element, if there is one.
  const size_t last = list.rfind(';');
  if (last == std::string_view::npos || last == 0) return;
  const size_t cut = list.rfind(';', last - 1);
  if (cut == std::string_view::npos) return;
  // One forward pass, each element read where it lies.
  const char* at = list.data();
  const char* const end = at + cut;
  for (;;) {
    at = applyAttribute(at, end, key, wanted);
    if (at == end) return;
    ++at;  // past the ";"
  }
}

namespace {

// parseKey over any reply form: `first` is its first body field, if it has
// one; the reply is described in an error.
template <typename Reply>
std::pair<api::Key, base::Error> parseFirstField(int32_t key, const Reply& reply, const std::string_view* first,
                                                 Wanted wanted) {
  if (!first) return {{}, base::Error::New("reply carries no attribute list: " + sts6::Describe(reply))};
  // The first character is the field's type letter.
  const std::string_view list = first->empty() ? *first : first->substr(1);
  if (list.find(';') == std::string_view::npos)
    return {{}, base::Error::New("attribute list without \";\": " + sts6::Describe(reply))};
  api::Key result;
  result.KeyID = key;
  applyAttributes(list, result, wanted);
  return {std::move(result), base::Error()};
}

}  // namespace

std::pair<api::Key, base::Error> parseKey(int32_t key, const sts6::ReplyView& reply, Wanted wanted) {
  std::string_view field;
  return parseFirstField(key, reply, sts6::Fields(reply).Next(field) ? &field : nullptr, wanted);
}

std::pair<api::Key, base::Error> parseKey(int32_t key, const sts6::Response& reply) {
  const std::string_view field = reply.Body.empty() ? std::string_view() : reply.Body[0];
  return parseFirstField(key, reply, reply.Body.empty() ? nullptr : &field, Wanted::all);
}

namespace {

// ReadKey, reading the `wanted` attributes only.
std::pair<api::Key, base::Error> readKey(int32_t key, Wanted wanted) {
  sts6::IntField number;
  auto [reply, err] = sts6::QueryView("SM?GA%s~", {sts6::PrInt(key, number)});
  if (!err) {
    auto [result, bad] = parseKey(key, reply, wanted);
    if (!bad) return {std::move(result), base::Error()};
    err = bad;
  }
  return {{}, base::Error::Wrap("failed to query vending key's attributes: ", err)};
}

}  // namespace

std::pair<api::Key, base::Error> ReadKey(int32_t key) { return readKey(key, Wanted::all); }

base::Error readKeys(const std::string& slotKey, KeyList& keys) {
  auto [slot, err] = ReadSlot(slotKey);
  if (err) return err;
  for (int32_t number : slot.Keys) {
    // The list keeps only the printed fields: the others are not even read.
    auto [key, key_err] = readKey(number, Wanted::printed);
    if (key_err) return key_err;
    keys.push_back(api::RowOf(key));
  }
  return {};
}

std::pair<KeyList, base::Error> readAllKeys() {
  auto [slots, err] = SlotKeys();
  if (err) return {{}, err};
  KeyList all;
  for (const std::string& slot : slots) {
    if (base::Error slot_err = readKeys(slot, all)) return {{}, slot_err};
  }
  return {std::move(all), base::Error()};
}

void Init() {
  if (!env::SimulatorInit.empty()) {
    for (const api::Key& key : simulatorInit(env::SimulatorInit)) Keys.push_back(api::RowOf(key));
    return;
  }
  auto [keys, err] = readAllKeys();
  if (err) {
    // Not a log line: the text stands alone, and the status (2) tells a failed
    // read of the module apart from set-up failures (1).
    base::WriteAll(STDERR_FILENO, "panic: " + err.Text() + "\n");
    std::exit(2);
  }
  Keys = std::move(keys);
}

}  // namespace cmd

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

// Sets the field that an element's attribute code names; other codes (and
// elements shorter than a code) are skipped, and so are the fields the key
// table does not print when only those are `wanted`.
void applyAttribute(std::string_view element, api::Key& key, Wanted wanted) {
  if (element.size() < kCodeSize) return;
  const std::string_view value(element.data() + kCodeSize, element.size() - kCodeSize);
  const bool all = wanted == Wanted::all;
  switch (Code(element)) {
    case Code("ACT"):
      if (all) key.Activedate = api::ParseDateTime(value);
      break;
    case Code("BDT"): key.BaseDate = api::ParseDateTime(value); break;
    case Code("CLM"):
      if (all) key.CurrencyLimit = ParseFloat32(value);
      break;
    case Code("DKG"): key.Version = value == "04" ? api::Version::V6 : api::Version::V4; break;
    case Code("IUT"):
      if (all) key.EndDate = api::ParseDateTime(value);
      break;
    case Code("KEN"): key.Expiry = sts6::ParseInt32(value); break;
    case Code("KRN"): key.Revision = sts6::ParseInt32(value); break;
    case Code("KSL"):
      if (all) key.KmcName.assign(value);
      break;
    case Code("KTC"): key.Type = sts6::ParseInt32(value); break;
    case Code("SGC"): key.SGC = sts6::ParseInt32(value); break;
    case Code("ULM"):
      if (all) key.UnitLimit = sts6::ParseInt32(value);
      break;
  }
}

}  // namespace

void applyAttributes(std::string_view list, api::Key& key, Wanted wanted) {
  // The last two elements are never read. One pass: an element is applied
  // once two more have been found after it, so the last two never are.
  const char* at = list.data();
  const char* const end = at + list.size();
  std::string_view older, old;  // the two elements found last, oldest first
  for (size_t seen = 0;; ++seen) {
    const auto* semicolon = static_cast<const char*>(std::memchr(at, ';', static_cast<size_t>(end - at)));
    const char* element_end = semicolon ? semicolon : end;
    if (seen >= 2) applyAttribute(older, key, wanted);
    older = old;
    old = std::string_view(at, static_cast<size_t>(element_end - at));
    if (!semicolon) return;
    at = semicolon + 1;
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

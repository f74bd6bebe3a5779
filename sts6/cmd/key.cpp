// Vending keys read from the module: one "SM?GL", then per slot one "SM?KQ"
// followed by one "SM?GA" per key number, strictly one after another.

#include "sts6/cmd/key.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/write.h"
#include "env/env.h"
#include "sts6/cmd/simulator.h"
#include "sts6/cmd/slot.h"

namespace cmd {

std::vector<api::Key> Keys;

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

// Sets the field that an attribute code names; other codes are skipped.
void applyAttribute(std::string_view code, std::string_view value, api::Key& key) {
  switch (code[0]) {
    case 'A':
      if (code == "ACT") key.Activedate = api::ParseDateTime(value);
      break;
    case 'B':
      if (code == "BDT") key.BaseDate = api::ParseDateTime(value);
      break;
    case 'C':
      if (code == "CLM") key.CurrencyLimit = ParseFloat32(value);
      break;
    case 'D':
      if (code == "DKG") key.Version = value == "04" ? api::Version::V6 : api::Version::V4;
      break;
    case 'I':
      if (code == "IUT") key.EndDate = api::ParseDateTime(value);
      break;
    case 'K':
      if (code == "KEN") key.Expiry = sts6::ParseInt32(value);
      else if (code == "KRN") key.Revision = sts6::ParseInt32(value);
      else if (code == "KSL") key.KmcName.assign(value);
      else if (code == "KTC") key.Type = sts6::ParseInt32(value);
      break;
    case 'S':
      if (code == "SGC") key.SGC = sts6::ParseInt32(value);
      break;
    case 'U':
      if (code == "ULM") key.UnitLimit = sts6::ParseInt32(value);
      break;
  }
}

// Attribute codes are three letters; the value follows directly.
constexpr size_t kCodeSize = 3;

}  // namespace

void applyAttributes(std::string_view list, api::Key& key) {
  // The last two elements are never read: drop everything from the
  // second-to-last ";" on. With fewer than two ";" nothing is read at all.
  const size_t last = list.rfind(';');
  if (last == std::string_view::npos || last == 0) return;
  const size_t second_last = list.rfind(';', last - 1);
  if (second_last == std::string_view::npos) return;
  std::string_view read = list.substr(0, second_last);
  for (;;) {
    const size_t end = read.find(';');
    const std::string_view element = read.substr(0, end);
    if (element.size() >= kCodeSize) applyAttribute(element.substr(0, kCodeSize), element.substr(kCodeSize), key);
    if (end == std::string_view::npos) return;
    read.remove_prefix(end + 1);
  }
}

std::pair<api::Key, base::Error> parseKey(int32_t key, const sts6::Response& reply) {
  if (reply.Body.empty()) return {{}, base::Error::New("reply carries no attribute list: " + sts6::Describe(reply))};
  const std::string_view field = reply.Body[0];
  // The first character is the field's type letter.
  const std::string_view list = field.empty() ? field : field.substr(1);
  if (list.find(';') == std::string_view::npos)
    return {{}, base::Error::New("attribute list without \";\": " + sts6::Describe(reply))};
  api::Key result;
  result.KeyID = key;
  applyAttributes(list, result);
  return {std::move(result), base::Error()};
}

std::pair<api::Key, base::Error> ReadKey(int32_t key) {
  auto [reply, err] = sts6::Query("SM?GA%s~", {sts6::PrInt(key)});
  if (!err) {
    auto [result, bad] = parseKey(key, reply);
    if (!bad) return {std::move(result), base::Error()};
    err = bad;
  }
  return {{}, base::Error::Wrap("failed to query vending key's attributes: ", err)};
}

std::pair<std::vector<api::Key>, base::Error> readKeys(const std::string& slotKey) {
  auto [slot, err] = ReadSlot(slotKey);
  if (err) return {{}, err};
  std::vector<api::Key> keys;
  keys.reserve(slot.Keys.size());
  for (int32_t number : slot.Keys) {
    auto [key, key_err] = ReadKey(number);
    if (key_err) return {{}, key_err};
    keys.push_back(std::move(key));
  }
  return {std::move(keys), base::Error()};
}

std::pair<std::vector<api::Key>, base::Error> readAllKeys() {
  auto [slots, err] = SlotKeys();
  if (err) return {{}, err};
  std::vector<api::Key> all;
  for (const std::string& slot : slots) {
    auto [keys, slot_err] = readKeys(slot);
    if (slot_err) return {{}, slot_err};
    if (all.empty()) {
      all = std::move(keys);
    } else {
      all.insert(all.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    }
  }
  return {std::move(all), base::Error()};
}

void Init() {
  if (!env::SimulatorInit.empty()) {
    Keys = simulatorInit(env::SimulatorInit);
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

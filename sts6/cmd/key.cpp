// Vending keys read from the module: one "SM?GL", then per slot one "SM?KQ"
// followed by one "SM?GA" per key number, strictly one after another.

#include "sts6/cmd/key.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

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

// ReadInt's rare case, kept out of its way: the value goes on at `stop` to
// its element's end and is left to ParseInt32 whole.
[[gnu::noinline]] const char* ReadOtherInt(const char* at, const char* stop, const char* end, int32_t& field) {
  stop = ElementEnd(stop, end);
  field = sts6::ParseInt32(std::string_view(at, static_cast<size_t>(stop - at)));
  return stop;
}

// A decimal integer, read as sts6::ParseInt32 reads it. The common case, a
// sign and one to nine digits (which cannot leave the 32-bit range), is
// summed in the pass that finds the element's end; anything else is left to
// ParseInt32.
const char* ReadInt(const char* at, const char* end, int32_t& field) {
  constexpr ptrdiff_t kSafeDigits = 9;
  const char* const digits = at + (at < end && (*at == '+' || *at == '-'));
  const char* const safe_end = end - digits > kSafeDigits ? digits + kSafeDigits : end;
  const char* stop = digits;
  int32_t value = 0;
  for (; stop < safe_end; ++stop) {
    const unsigned digit = static_cast<unsigned char>(*stop) - unsigned{'0'};
    if (digit > 9) break;
    value = (value * 10) + static_cast<int32_t>(digit);
  }
  if (stop > digits && (stop == end || *stop == ';')) {
    field = digits > at && *at == '-' ? -value : value;
    return stop;
  }
  return ReadOtherInt(at, stop, end, field);
}

// The end of a date-time value: a valid one is 16 characters long, so its
// element's end is looked for there first.
const char* DateTimeEnd(const char* at, const char* end) {
  constexpr ptrdiff_t kSize = 16;
  return end - at >= kSize && (end - at == kSize || at[kSize] == ';') ? at + kSize : ElementEnd(at, end);
}

// The date-time texts read last with their values. A module's keys share a
// handful of base dates (the standard ones above all), so nearly every key's
// base date is one of these, and its text need not be read again. Only
// texts of the one valid size are kept; every entry holds the exact text.
class RecentDates {
 public:
  api::DateTime Read(std::string_view text) {
    if (text.size() != kSize) return api::ParseDateTime(text);
    for (const Entry& entry : entries_) {
      if (entry.used && std::memcmp(entry.text, text.data(), kSize) == 0) return entry.value;
    }
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    std::memcpy(entry.text, text.data(), kSize);
    entry.value = api::ParseDateTime(text);
    entry.used = true;
    return entry.value;
  }

 private:
  static constexpr size_t kSize = 16;
  struct Entry {
    char text[kSize];
    api::DateTime value;
    bool used = false;
  };
  std::array<Entry, 4> entries_{};
  size_t next_ = 0;
};

// The base dates of the key list (its one reader runs on the program's one thread).
RecentDates recent_base_dates;

// A date-time.
const char* ReadDateTime(const char* at, const char* end, api::DateTime& field) {
  const char* stop = DateTimeEnd(at, end);
  field = api::ParseDateTime(std::string_view(at, static_cast<size_t>(stop - at)));
  return stop;
}

// A base date of the key list, among the recent ones.
const char* ReadBaseDate(const char* at, const char* end, api::DateTime& field) {
  const char* stop = DateTimeEnd(at, end);
  field = recent_base_dates.Read(std::string_view(at, static_cast<size_t>(stop - at)));
  return stop;
}

// The generation code: "04" is the newer generation, anything else the older.
const char* ReadVersion(const char* at, const char* end, api::Version& field) {
  // Nearly always two characters: their element's end is looked for there first.
  const char* stop = end - at >= 2 && (end - at == 2 || at[2] == ';') ? at + 2 : ElementEnd(at, end);
  field = std::string_view(at, static_cast<size_t>(stop - at)) == "04" ? api::Version::V6 : api::Version::V4;
  return stop;
}

// Sets the field that the attribute code of the element at `at` names and
// returns the element's end; other codes (and elements shorter than a code)
// are skipped, and so are the fields the key table does not print when only
// those are `wanted` (a table row, api::KeyRow, has no others).
template <typename Record>
const char* applyAttribute(const char* at, const char* end, Record& key, Wanted wanted) {
  // A code holds no ";", so an element shorter than a code never matches one.
  if (end - at < static_cast<ptrdiff_t>(kCodeSize)) return end;
  const char* value = at + kCodeSize;
  switch (Code(std::string_view(at, kCodeSize))) {
    case Code("BDT"):
      if constexpr (std::is_same_v<Record, api::KeyRow>) return ReadBaseDate(value, end, key.BaseDate);
      return ReadDateTime(value, end, key.BaseDate);
    case Code("DKG"): return ReadVersion(value, end, key.Version);
    case Code("KEN"): return ReadInt(value, end, key.Expiry);
    case Code("KRN"): return ReadInt(value, end, key.Revision);
    case Code("KTC"): return ReadInt(value, end, key.Type);
    case Code("SGC"): return ReadInt(value, end, key.SGC);
    case Code("ACT"):
    case Code("IUT"):
      if (!std::is_same_v<Record, api::Key> || wanted == Wanted::printed) return DateTimeEnd(value, end);
      break;
    default: break;
  }
  // The other fields' values are found first, then read if they are wanted.
  // An element with a ";" among its first three characters has no code.
  const char* stop = ElementEnd(at, end);
  if constexpr (std::is_same_v<Record, api::Key>) {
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
  }
  return stop;
}

// applyAttributes into any record that applyAttribute fills; `last` is
// where the list's last ";" is.
template <typename Record>
void applyList(std::string_view list, size_t last, Record& key, Wanted wanted) {
  // The last two elements are never read: what is read ends at the ";"
  // before the second-to-last element, if there is one.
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

// parseKey over any reply form and record: `first` is the reply's first body
// field, if it has one; the reply is described in an error.
template <typename Reply, typename Record>
base::Error parseFirstField(const Reply& reply, const std::string_view* first, Record& key, Wanted wanted) {
  if (!first) return base::Error::New("reply carries no attribute list: " + sts6::Describe(reply));
  // The first character is the field's type letter.
  const std::string_view list = first->empty() ? *first : first->substr(1);
  // Any ";" will do: the last is found soonest, from the end.
  const size_t last = list.rfind(';');
  if (last == std::string_view::npos) return base::Error::New("attribute list without \";\": " + sts6::Describe(reply));
  applyList(list, last, key, wanted);
  return {};
}

// The first body field of `reply`, or null.
const std::string_view* FirstField(const sts6::ReplyView& reply, std::string_view& field) {
  return sts6::Fields(reply).Next(field) ? &field : nullptr;
}

// The query for one key's attribute list.
std::pair<sts6::ReplyView, base::Error> QueryAttributes(int32_t key) {
  sts6::IntField number;
  return sts6::QueryView("SM?GA%s~", {sts6::PrInt(key, number)});
}

constexpr char kQueryFailed[] = "failed to query vending key's attributes: ";

}  // namespace

void applyAttributes(std::string_view list, api::Key& key, Wanted wanted) {
  applyList(list, list.rfind(';'), key, wanted);
}

std::pair<api::Key, base::Error> parseKey(int32_t key, const sts6::ReplyView& reply, Wanted wanted) {
  api::Key result;
  result.KeyID = key;
  std::string_view field;
  if (base::Error err = parseFirstField(reply, FirstField(reply, field), result, wanted)) return {{}, err};
  return {std::move(result), base::Error()};
}

std::pair<api::Key, base::Error> parseKey(int32_t key, const sts6::Response& reply) {
  api::Key result;
  result.KeyID = key;
  const std::string_view field = reply.Body.empty() ? std::string_view() : reply.Body[0];
  if (base::Error err = parseFirstField(reply, reply.Body.empty() ? nullptr : &field, result, Wanted::all))
    return {{}, err};
  return {std::move(result), base::Error()};
}

std::pair<api::Key, base::Error> ReadKey(int32_t key) {
  auto [reply, err] = QueryAttributes(key);
  if (!err) {
    auto [result, bad] = parseKey(key, reply);
    if (!bad) return {std::move(result), base::Error()};
    err = bad;
  }
  return {{}, base::Error::Wrap(kQueryFailed, err)};
}

base::Error readKeys(const std::string& slotKey, KeyList& keys) {
  auto [slot, err] = ReadSlot(slotKey);
  if (err) return err;
  for (int32_t number : slot.Keys) {
    // The list keeps only the printed fields, read straight into the row: the
    // others are not even read.
    api::KeyRow& row = keys.emplace_back();
    row.KeyID = number;
    auto [reply, key_err] = QueryAttributes(number);
    std::string_view field;
    if (!key_err) key_err = parseFirstField(reply, FirstField(reply, field), row, Wanted::printed);
    if (key_err) {
      keys.pop_back();
      return base::Error::Wrap(kQueryFailed, key_err);
    }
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

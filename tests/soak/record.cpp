#include "tests/soak/record.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <string>

namespace soak {

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The value of attribute `code` in an attribute list, as the listing prints
// it: the number, or "0" when the attribute is missing.
std::string Attribute(std::string_view list, std::string_view code) {
  std::string value = "0";
  for (std::string_view element : Split(list, ';'))
    if (element.size() > 3 && element.substr(0, 3) == code) value = std::string(element.substr(3));
  return value;
}

int Number(const std::string& word) { return std::atoi(word.c_str()); }

}  // namespace

std::vector<SlotRecord> ParseRecord(std::string_view text) {
  std::vector<SlotRecord> slots;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "slot") {
      SlotRecord slot;
      std::string label[3], count[3];
      words >> slot.id >> slot.state >> slot.kmc >> label[0] >> count[0] >> label[1] >> count[1] >> label[2] >>
          count[2];
      slot.reserved = Number(count[0]);
      slot.accepted = Number(count[1]);
      slot.finished = Number(count[2]);
      slots.push_back(std::move(slot));
    } else if (kind == "key" && !slots.empty()) {
      std::string number, list;
      words >> number >> list;
      slots.back().keys.push_back(
          {number, Attribute(list, "SGC"), Attribute(list, "KTC"), Attribute(list, "KRN"), Attribute(list, "KEN")});
    }
  }
  return slots;
}

const SlotRecord* SlotOf(const std::vector<SlotRecord>& slots, std::string_view kmc) {
  const SlotRecord* found = nullptr;
  for (const SlotRecord& slot : slots)
    if (slot.kmc == kmc) found = &slot;
  return found;
}

std::vector<KeyRow> ListedKeys(const std::vector<SlotRecord>& slots) {
  std::vector<KeyRow> keys;
  for (const SlotRecord& slot : slots) keys.insert(keys.end(), slot.keys.begin(), slot.keys.end());
  return keys;
}

std::string ListingMismatch(std::string_view table, const std::vector<KeyRow>& keys) {
  std::vector<std::string_view> lines = Split(table, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (keys.empty()) return lines.empty() ? "" : "a table although the module holds no key";
  if (lines.empty() || !lines[0].starts_with("Number  |SGC")) return "no header line";
  if (lines.size() - 1 != keys.size())
    return std::to_string(lines.size() - 1) + " rows for the module's " + std::to_string(keys.size()) + " keys";
  for (size_t i = 0; i < keys.size(); ++i) {
    std::vector<std::string_view> cells = Split(lines[i + 1], '|');
    if (cells.size() != 8) return "row " + std::to_string(i + 1) + " is not a table row";
    KeyRow row{std::string(Trim(cells[0])), std::string(Trim(cells[1])), std::string(Trim(cells[3])),
               std::string(Trim(cells[4])), std::string(Trim(cells[5]))};
    if (!(row == keys[i]))
      return "row " + std::to_string(i + 1) + " shows key " + row.number + " (revision " + row.revision +
             ") where the module holds key " + keys[i].number + " (revision " + keys[i].revision + ")";
  }
  return "";
}

// The number of key lines a load's line names: "no key line", "1 key line", "N key lines".
namespace {

std::optional<int> KeyLines(std::string_view text) {
  if (text == "no key line") return 0;
  if (text == "1 key line") return 1;
  if (!text.ends_with(" key lines")) return std::nullopt;
  std::string_view digits = text.substr(0, text.size() - 10);
  int count = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The program says "no key line" and "1 key line": a count here is 2 or more.
  if (ec != std::errc() || end != digits.data() + digits.size() || count < 2) return std::nullopt;
  return count;
}

}  // namespace

std::string LoadReportMismatch(std::string_view report, const SlotRecord* before, const SlotRecord* after, int keys) {
  const int reserved_before = before ? before->reserved : 0, finished_before = before ? before->finished : 0;
  const bool reserved = after && after->reserved > reserved_before;
  const bool finished = after && after->finished > finished_before;
  if (report == "no slot reserved, nothing loaded") return reserved ? "the module accepted a reservation" : "";
  if (report == "reservation sent, its answer not read: the module may have reserved a slot or not; nothing loaded")
    return finished || (reserved && after->accepted > 0) ? "the module loaded keys" : "";
  // "slot slot4 reserved, 2 key lines accepted, " and what was in flight (the
  // slot named without its field's type letter).
  const std::string_view between = " accepted, no finishing command sent";
  const std::string_view key_in_flight =
      " sent, its answer not read (the module may hold it or not; list the keys to see), no finishing command sent";
  const std::string_view finish_in_flight =
      " accepted, finishing command sent, its answer not read: the slot may be finished or not; list the keys to see";
  size_t mid = report.find(" reserved, ");
  size_t accepted_end = report.find(" accepted, ");
  if (!report.starts_with("slot ") || mid == std::string_view::npos || accepted_end == std::string_view::npos ||
      accepted_end < mid)
    return "not a line of merik-load";
  std::string slot(report.substr(5, mid - 5));
  auto lines = KeyLines(report.substr(mid + 11, accepted_end - mid - 11));
  const std::string_view rest = report.substr(accepted_end);
  const bool key_pending = rest.starts_with(" accepted, key line ") && rest.ends_with(key_in_flight);
  const bool finish_pending = rest == finish_in_flight;
  if (rest != between && !key_pending && !finish_pending) return "not a line of merik-load";
  if (!reserved) return "the module accepted no reservation";
  if (after->id != slot) return "the module reserved " + after->id;
  if (finished && !finish_pending) return "the module accepted a finish";
  if (!finish_pending && after->state != "LOADING") return "the slot is " + after->state;
  // A key line in flight may have been taken or not.
  const bool count_right = lines && (*lines == after->accepted || (key_pending && *lines + 1 == after->accepted));
  if (!count_right || after->accepted > keys)
    return "the module accepted " + std::to_string(after->accepted) + " key lines";
  return "";
}

}  // namespace soak

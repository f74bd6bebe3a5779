// Key slots: "SM?GL" lists their identifiers, "SM?KQ" reads one of them.

#include "sts6/cmd/slot.h"

#include <algorithm>

namespace cmd {

namespace {

// The state word is compared whole and case-sensitively; it carries no type letter.
SlotState StateOf(std::string_view word) {
  if (word == "LOADING") return SlotState::loading;
  if (word == "ACTIVE") return SlotState::active;
  return SlotState::pending;
}

// Fields before the key numbers: state, centre and four that are not read.
constexpr size_t kFixedFields = 6;

}  // namespace

std::pair<std::vector<std::string>, base::Error> SlotKeys() {
  auto [reply, err] = sts6::QueryView("SM?GL");
  if (err) return {{}, base::Error::Wrap("failed to query all KEK slots: ", err)};
  std::vector<std::string> slots;
  sts6::Fields fields(reply);
  for (std::string_view field; fields.Next(field);) slots.push_back(sts6::RdStr(field));
  return {std::move(slots), base::Error()};
}

std::pair<Slot, base::Error> parseSlot(const std::string& slot, const sts6::ReplyView& reply) {
  Slot result;
  result.ID = slot;
  sts6::Fields fields(reply);
  std::string_view field;
  size_t count = 0;
  for (; count < kFixedFields && fields.Next(field); ++count) {
    if (count == 0) result.State = StateOf(field);
    if (count == 1) result.Kmc = sts6::RdStr(field);
  }
  if (count < kFixedFields)
    return {{},
            base::Error::New("slot reply has " + std::to_string(count) +
                             " fields, expected at least 6: " + sts6::Describe(reply))};
  result.Keys.reserve(static_cast<size_t>(std::count(reply.Body.begin(), reply.Body.end(), '~')) + 1 - kFixedFields);
  while (fields.Next(field)) result.Keys.push_back(sts6::RdInt(field));
  return {std::move(result), base::Error()};
}

std::pair<Slot, base::Error> parseSlot(const std::string& slot, const sts6::Response& reply) {
  return parseSlot(slot, sts6::ViewOf(reply));
}

std::pair<Slot, base::Error> ReadSlot(const std::string& slot) {
  auto [reply, err] = sts6::QueryView("SM?KQ%s~", {sts6::PrStr(slot)});
  if (!err) {
    auto [result, bad] = parseSlot(slot, reply);
    if (!bad) return {std::move(result), base::Error()};
    err = bad;
  }
  return {{}, base::Error::Wrap("failed to query KEK slot: ", err)};
}

}  // namespace cmd

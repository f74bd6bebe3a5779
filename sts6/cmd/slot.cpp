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

namespace {

// parseSlot over any reply form: `next(field)` yields its body fields one by
// one, `fields` tells how many there are; the reply is described in an error.
template <typename Reply, typename Next>
std::pair<Slot, base::Error> parseFields(const std::string& slot, const Reply& reply, size_t fields, Next next) {
  if (fields < kFixedFields)
    return {{},
            base::Error::New("slot reply has " + std::to_string(fields) +
                             " fields, expected at least 6: " + sts6::Describe(reply))};
  Slot result;
  result.ID = slot;
  std::string_view field;
  next(field);
  result.State = StateOf(field);
  next(field);
  result.Kmc = sts6::RdStr(field);
  for (size_t i = 2; i < kFixedFields; ++i) next(field);
  result.Keys.reserve(fields - kFixedFields);
  while (next(field)) result.Keys.push_back(sts6::RdInt(field));
  return {std::move(result), base::Error()};
}

}  // namespace

std::pair<Slot, base::Error> parseSlot(const std::string& slot, const sts6::ReplyView& reply) {
  const size_t fields =
      reply.HasBody ? static_cast<size_t>(std::count(reply.Body.begin(), reply.Body.end(), '~')) + 1 : 0;
  sts6::Fields walk(reply);
  return parseFields(slot, reply, fields, [&walk](std::string_view& field) { return walk.Next(field); });
}

std::pair<Slot, base::Error> parseSlot(const std::string& slot, const sts6::Response& reply) {
  size_t at = 0;
  return parseFields(slot, reply, reply.Body.size(), [&](std::string_view& field) {
    if (at == reply.Body.size()) return false;
    field = reply.Body[at++];
    return true;
  });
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

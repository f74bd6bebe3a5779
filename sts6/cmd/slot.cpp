// Key slots: "SM?GL" lists their identifiers, "SM?KQ" reads one of them.

#include "sts6/cmd/slot.h"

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
  auto [reply, err] = sts6::Query("SM?GL");
  if (err) return {{}, base::Error::Wrap("failed to query all KEK slots: ", err)};
  return {sts6::Strings(reply.Body), {}};
}

std::pair<Slot, base::Error> parseSlot(const std::string& slot, const sts6::Response& reply) {
  const std::vector<std::string>& body = reply.Body;
  if (body.size() < kFixedFields)
    return {{},
            base::Error::New("slot reply has " + std::to_string(body.size()) +
                             " fields, expected at least 6: " + sts6::Describe(reply))};
  Slot result;
  result.ID = slot;
  result.State = StateOf(body[0]);
  result.Kmc = sts6::RdStr(body[1]);
  result.Keys.reserve(body.size() - kFixedFields);
  for (size_t i = kFixedFields; i < body.size(); ++i) result.Keys.push_back(sts6::RdInt(body[i]));
  return {std::move(result), base::Error()};
}

std::pair<Slot, base::Error> ReadSlot(const std::string& slot) {
  auto [reply, err] = sts6::Query("SM?KQ%s~", {sts6::PrStr(slot)});
  if (!err) {
    auto [result, bad] = parseSlot(slot, reply);
    if (!bad) return {std::move(result), base::Error()};
    err = bad;
  }
  return {{}, base::Error::Wrap("failed to query KEK slot: ", err)};
}

}  // namespace cmd

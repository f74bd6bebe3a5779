/*
 * Compares the letters at offsets 3 and 4, so "SM!GA" answers another command than "SM?GL".
 */
#include "sts6/command_codes.h"

#include <algorithm>

namespace sts6 {

int CodeIndex(std::string_view text) {
  if (text.size() < 5 || !text.starts_with("SM")) return -1;
  const auto found = std::find(kCommandCodes.begin(), kCommandCodes.end(), text.substr(3, 2));
  return found == kCommandCodes.end() ? -1 : static_cast<int>(found - kCommandCodes.begin());
}

bool AnswersAnotherCommand(std::string_view command, std::string_view reply) {
  const int answers = CodeIndex(reply);
  if (answers < 0) return false;
  // A command too short to hold letters cannot match a recognised reply.
  return command.size() < 5 || command.substr(3, 2) != kCommandCodes[static_cast<size_t>(answers)];
}

}  // namespace sts6

#include "sts6/command_codes.h"

#include <algorithm>

namespace sts6 {

bool AnswersAnotherCommand(std::string_view command, std::string_view reply) {
  if (reply.size() < 5 || !reply.starts_with("SM")) return false;
  const std::string_view letters = reply.substr(3, 2);
  if (std::find(kCommandCodes.begin(), kCommandCodes.end(), letters) == kCommandCodes.end()) return false;
  return command.size() < 5 || command.substr(3, 2) != letters;
}

}  // namespace sts6

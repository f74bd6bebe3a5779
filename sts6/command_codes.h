#pragma once
// The commands of the module's protocol by their two letters, and what a reply's
// identifier says about the command it answers.

#include <array>
#include <string_view>

namespace sts6 {

// Every command is "SM?" and two letters: the key list, a slot query, a key's
// attributes, a key-load request, a slot reservation, a key line, a slot's finish.
inline constexpr std::array<std::string_view, 7> kCommandCodes = {"GL", "KQ", "GA", "KC", "KR", "KL", "KF"};

// The index in kCommandCodes of the letters that `text` (a command, or a reply's
// identifier) names: "SM", one character, two letters of the protocol; -1 when
// it names none. Modules answer "SM?XY" with an identifier of that form.
int CodeIndex(std::string_view text);

// Whether `reply` is certainly not the answer to `command`: a reply whose
// identifier names the letters of another command of the protocol answers
// that other command. Any other identifier may be a module's own and proves
// nothing.
bool AnswersAnotherCommand(std::string_view command, std::string_view reply);

}  // namespace sts6

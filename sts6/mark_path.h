#pragma once
// Where a serial line's owed mark lives (sts6/mark.h): a small file named after
// the line's device number in /run/merik, a directory that only root and the
// group of the module's device may write (the package makes it at every boot
// through tmpfiles.d: root's, mode 2770, group dialout). /run is a memory file
// system emptied at every boot, when the module's own state (the replies it
// still had to send) is gone too. Without that directory a run keeps its mark
// in its user's own runtime directory ($XDG_RUNTIME_DIR/merik), seen by that
// user's runs alone. The simulator and the test peer share the names: a line
// they have just made owes nothing, so they remove its marks.

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sts6 {

inline constexpr const char* kMarkDir = "/run/merik";

inline std::string MarkName(dev_t line) {
  return "merik-" + std::to_string(major(line)) + "-" + std::to_string(minor(line)) + ".owed";
}

// The mark in the shared directory.
inline std::string MarkPath(dev_t line) { return std::string(kMarkDir) + "/" + MarkName(line); }

// The user's own mark directory, when the user has a runtime directory.
inline std::string OwnMarkDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? std::string(runtime) + "/merik" : "";
}

// Every place a mark of the line may be, for those who make a fresh line.
inline std::vector<std::string> MarkPaths(dev_t line) {
  std::vector<std::string> paths = {MarkPath(line)};
  if (const std::string own = OwnMarkDir(); !own.empty()) paths.push_back(own + "/" + MarkName(line));
  return paths;
}

}  // namespace sts6

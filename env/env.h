#pragma once
// The settings of every program, read once at start-up from ./etc/merik.toml
// (the first of merik.json, merik.toml, ... merik.ini, merik in ./etc, always
// parsed as TOML). Set by Load and read-only afterwards.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace env {

// One remote entry, "remote.<name>.*" in the settings file.
struct API {
  std::string Name;
  std::string URL;
  std::string Token;  // a secret: never log or print it
  std::vector<std::string> Portals;
  bool Debug = false;
};

inline std::vector<std::string> APIEnable;
inline std::string Device;
inline std::string Simulator;
inline std::string SimulatorInit;
inline bool STSDebug = false;
inline std::map<std::string, API> Remote;

inline constexpr const char* kDefaultDevice = "/dev/ttyACM0";
inline constexpr const char* kDefaultSimulator = "192.168.0.100:5100";

// The largest settings file read: a few switches, names and addresses take
// a few hundred bytes.
inline constexpr size_t kMaxSettingsFile = size_t{1024} * 1024;

// Finds, reads and parses the settings file and sets every value above.
// Any failure is fatal: "failed to read in the config file: ..." and exit 1.
void Load();

// Parses settings text as TOML and sets every value above; an error (and no
// value changed) when the text is not TOML. `path` names it in messages.
base::Error LoadText(std::string_view content, const std::string& path = "merik.toml");

}  // namespace env

#pragma once
// The vending key record shared by the key inventory and the tools, and the
// UTC date-times it carries.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace api {

// A key's generation. A record for which no generation code was read keeps 0.
enum class Version : int32_t { V4 = 4, V6 = 6 };

// An instant in UTC to the second. The empty value is the zero date-time: it is
// distinct from every instant a reader can produce (0001-01-01T00:00:00Z included)
// and prints as 0001-01-01 00:00:00 +0000 UTC.
using DateTime = std::optional<std::chrono::sys_seconds>;

// One vending key, whether read from the module or from a simulator key file.
// A new record holds 0, the empty text or the zero date-time in every field.
struct Key {
  int32_t KeyID = 0;        // key number
  DateTime Activedate;      // activation date
  DateTime BaseDate;        // base date
  float CurrencyLimit = 0;  // currency limit
  api::Version Version{};   // key generation
  int32_t SGC = 0;          // supply group code
  DateTime EndDate;         // end date
  std::string KmcName;      // key management centre
  int32_t Type = 0;         // 1 VDDK, 2 VUDK, 3 VCDK, 0 otherwise
  int32_t UnitLimit = 0;    // unit limit
  int32_t Expiry = 0;       // key expiry number
  int32_t Revision = 0;     // key revision number
};

// The instant at the given civil date and time, or the zero date-time when
// the date does not exist or the time is outside 00:00:00 to 23:59:59.
DateTime CivilDateTime(int year, int month, int day, int hour, int minute, int second);

// Reads the module's 16-character form YYYYMMDDTHHMMSSZ (UTC). Anything else,
// and any date or time that does not exist, gives the zero date-time.
DateTime ParseDateTime(std::string_view text);

// Appends "YYYY-MM-DD HH:MM:SS +0000 UTC" (29 characters); the zero date-time
// appends 0001-01-01 00:00:00 +0000 UTC. Appends to reuse the caller's buffer.
void AppendDateTime(std::string& out, const DateTime& time);

// The same text as a new string.
std::string DateTimeText(const DateTime& time);

}  // namespace api

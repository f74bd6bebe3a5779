// Date-times of the key record: reading the module's compact UTC form and
// writing the table's text form.

#include "api/key.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace api {

namespace {

using namespace std::chrono;

bool IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int y, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(y) ? 29 : kDays[month - 1];
}

// The days from 1970-01-01 to a civil date (the proleptic Gregorian calendar,
// by eras of 400 years, the year counted from March): integer arithmetic only.
int64_t DaysFromCivil(int64_t y, unsigned month, unsigned day) {
  y -= month <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);                               // year of era
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // day of year
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                          // day of era
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

KeyRow RowOf(const Key& key) {
  return {key.KeyID, key.SGC, key.Version, key.Type, key.Revision, key.Expiry, key.BaseDate};
}

namespace {

// CivilDateTime, inline where the module's dates are read.
inline DateTime Instant(int y, int mo, int d, int h, int mi, int s) {
  if (y < -32767 || y > 32767 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo)) return {};
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return {};
  constexpr int64_t kDay = 86400;
  return sys_seconds{seconds{DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDay +
                             int64_t{h} * 3600 + int64_t{mi} * 60 + s}};
}

}  // namespace

DateTime CivilDateTime(int y, int mo, int d, int h, int mi, int s) { return Instant(y, mo, d, h, mi, s); }

DateTime ParseDateTime(std::string_view text) {
  // Layout: YYYY MM DD 'T' hh mm ss 'Z' at offsets 0, 4, 6, 8, 9, 11, 13, 15.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return {};
  bool digits = true;
  // The value of the two digits at `at`; clears `digits` when one is none.
  auto two = [&](size_t at) {
    const unsigned high = static_cast<unsigned char>(text[at]) - unsigned{'0'};
    const unsigned low = static_cast<unsigned char>(text[at + 1]) - unsigned{'0'};
    digits &= high <= 9 && low <= 9;
    return static_cast<int>((high * 10) + low);
  };
  const int century = two(0), year = two(2), month = two(4), day = two(6);
  const int hour = two(9), minute = two(11), second = two(13);
  if (!digits) return {};
  return Instant((century * 100) + year, month, day, hour, minute, second);
}

namespace {

// The civil date of a day count from 1970-01-01 (the proleptic Gregorian
// calendar, by eras of 400 years): integer arithmetic only.
struct Civil {
  int64_t year;
  unsigned month, day;
};
Civil CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);                    // day of era
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // year of era
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // day of year, from March
  const unsigned mp = (5 * doy + 2) / 153;                                     // month, from March
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, doy - (153 * mp + 2) / 5 + 1};
}

// "00" to "99" back to back: two digits are copied at a time, one division
// for both rather than one per digit.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[(2 * i) + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes `value` (below 100) as two decimal digits and `separator`; returns the end.
char* PutTwo(char* out, unsigned value, char separator) {
  std::memcpy(out, &kDigitPairs[2 * size_t{value}], 2);
  out[2] = separator;
  return out + 3;
}

// WriteDateTime for a year beyond four digits (kept out of the common path).
[[gnu::noinline]] char* WriteFarDateTime(char* out, const Civil& date, unsigned clock) {
  const int n =
      std::snprintf(out, kDateTimeMax, "%04lld-%02u-%02u %02u:%02u:%02u +0000 UTC", static_cast<long long>(date.year),
                    date.month, date.day, clock / 3600, clock / 60 % 60, clock % 60);
  return out + n;
}

}  // namespace

char* WriteDateTime(char* out, const DateTime& time) {
  constexpr int64_t kDay = 86400;
  // The zero date-time prints as the first instant of year 1.
  constexpr int64_t kYearOne = -719162 * kDay;
  const int64_t seconds = time ? time->time_since_epoch().count() : kYearOne;
  const int64_t days = (seconds >= 0 ? seconds : seconds - (kDay - 1)) / kDay;
  const auto clock = static_cast<unsigned>(seconds - days * kDay);
  const Civil date = CivilFromDays(days);
  constexpr std::string_view kZone = " +0000 UTC";
  if (date.year < 0 || date.year > 9999) return WriteFarDateTime(out, date, clock);
  const auto year = static_cast<unsigned>(date.year);
  std::memcpy(out, &kDigitPairs[2 * size_t{year / 100}], 2);
  out = PutTwo(out + 2, year % 100, '-');
  out = PutTwo(out, date.month, '-');
  out = PutTwo(out, date.day, ' ');
  out = PutTwo(out, clock / 3600, ':');
  out = PutTwo(out, clock / 60 % 60, ':');
  std::memcpy(out, &kDigitPairs[2 * size_t{clock % 60}], 2);
  return std::copy(kZone.begin(), kZone.end(), out + 2);
}

void AppendDateTime(std::string& out, const DateTime& time) {
  char text[kDateTimeMax];
  out.append(text, WriteDateTime(text, time));
}

std::string DateTimeText(const DateTime& time) {
  std::string text;
  AppendDateTime(text, time);
  return text;
}

}  // namespace api

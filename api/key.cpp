// Date-times of the key record: reading the module's compact UTC form and
// writing the table's text form.

#include "api/key.h"

#include <cstdio>

namespace api {

namespace {

using namespace std::chrono;

// The value of `count` decimal digits at `text[at]`, or -1 when one is not a digit.
int Digits(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

DateTime CivilDateTime(int y, int mo, int d, int h, int mi, int s) {
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return {};
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return {};
  return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

DateTime ParseDateTime(std::string_view text) {
  // Layout: YYYY MM DD 'T' hh mm ss 'Z' at offsets 0, 4, 6, 8, 9, 11, 13, 15.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return {};
  const int y = Digits(text, 0, 4), mo = Digits(text, 4, 2), d = Digits(text, 6, 2);
  const int h = Digits(text, 9, 2), mi = Digits(text, 11, 2), s = Digits(text, 13, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return {};
  return CivilDateTime(y, mo, d, h, mi, s);
}

void AppendDateTime(std::string& out, const DateTime& time) {
  const sys_seconds instant = time.value_or(sys_days{year{1} / January / 1});
  const sys_days date = floor<days>(instant);
  const year_month_day ymd{date};
  const hh_mm_ss clock{instant - date};
  const int y = static_cast<int>(ymd.year());
  if (y >= 0 && y <= 9999) {
    auto digits = [&out](unsigned value, int width) {
      char text[4];
      for (int i = width - 1; i >= 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
      out.append(text, static_cast<size_t>(width));
    };
    digits(static_cast<unsigned>(y), 4);
    out += '-';
    digits(static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    digits(static_cast<unsigned>(ymd.day()), 2);
    out += ' ';
    digits(static_cast<unsigned>(clock.hours().count()), 2);
    out += ':';
    digits(static_cast<unsigned>(clock.minutes().count()), 2);
    out += ':';
    digits(static_cast<unsigned>(clock.seconds().count()), 2);
    out += " +0000 UTC";
    return;
  }
  char text[48];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d +0000 UTC", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                        static_cast<int>(clock.seconds().count()));
  out.append(text, static_cast<size_t>(n));
}

std::string DateTimeText(const DateTime& time) {
  std::string text;
  AppendDateTime(text, time);
  return text;
}

}  // namespace api

/*
 * Turns epoch seconds into local calendar fields through the C library. Both formatters go through
 * that conversion first and write their output only once it has succeeded.
 */
#include "platform/local_time.h"

#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace tolvesk {

bool ToLocalTime(std::int64_t seconds, CalendarTime& out) {
  // Negative times are what the platform's localtime refuses; keep that rule
  // here so every build shows the same thing.
  if (seconds < 0) return false;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#if defined(_WIN32)
  // The two calls take their arguments in opposite orders and report failure differently: an error
  // number here, a null pointer from localtime_r.
  if (localtime_s(&tm, &t) != 0) return false;
#else
  if (localtime_r(&t, &tm) == nullptr) return false;
#endif
  // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes year 2024,
  // month 1.
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  return true;
}

bool FormatLocalHourMinute(std::int64_t seconds, std::u16string& out) {
  CalendarTime c;
  if (!ToLocalTime(seconds, c)) return false;
  char buf[16];
  // The hour is padded with a space, the minute with a zero: 9 and 5 give " 9:05".
  std::snprintf(buf, sizeof buf, "%2d:%02d", c.hour, c.minute);
  out = AsciiToUtf16(buf);
  return true;
}

bool FormatLocalMonthDay(std::int64_t seconds, std::u16string& out) {
  CalendarTime c;
  if (!ToLocalTime(seconds, c)) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2d/%2d", c.month, c.day);
  out = AsciiToUtf16(buf);
  return true;
}

std::int32_t CurrentTime() { return static_cast<std::int32_t>(std::time(nullptr)); }

}  // namespace tolvesk

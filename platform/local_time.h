// Local calendar time: the one place the machine's time zone is consulted,
// so tests can pin it with TZ (set it, then call tzset()).
#pragma once

#include <cstdint>
#include <string>

namespace tolvesk {

struct CalendarTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
};

// False when the seconds cannot be represented as local calendar time.
bool ToLocalTime(std::int64_t secondsSinceEpoch, CalendarTime& out);

// "%2d:%02d" of the local hour and minute; false (out untouched) when the
// time cannot be converted.
bool FormatLocalHourMinute(std::int64_t secondsSinceEpoch, std::u16string& out);

// "%2d/%2d" of the local month and day; false (out untouched) likewise.
bool FormatLocalMonthDay(std::int64_t secondsSinceEpoch, std::u16string& out);

// The current time in seconds since 1970-01-01 00:00 UTC.
std::int32_t CurrentTime();

}  // namespace tolvesk

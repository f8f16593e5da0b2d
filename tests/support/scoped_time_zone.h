// Pins the process's local time zone for one test and restores it after.
// Use POSIX-style zone strings that the Windows runtime also understands:
// "UTC0", "JST-9" (nine hours ahead of UTC).
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tolvesk {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    Set(zone);
  }
  ~ScopedTimeZone() {
    if (old_) {
      Set(old_->c_str());
    } else {
      Unset();
    }
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void Set(const char* zone) {
#if defined(_WIN32)
    _putenv_s("TZ", zone);
    _tzset();
#else
    setenv("TZ", zone, 1);
    tzset();
#endif
  }
  static void Unset() {
#if defined(_WIN32)
    _putenv_s("TZ", "");
    _tzset();
#else
    unsetenv("TZ");
    tzset();
#endif
  }
  std::optional<std::string> old_;
};

}  // namespace tolvesk

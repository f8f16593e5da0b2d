// The three speech prefixes the tests give the settings, so that what the
// speech server hears tells notices, named and anonymous comments apart.
#pragma once

#include "state/settings_values.h"

namespace tolvesk {

inline void SetTestSpeechPrefixes(SettingsValues& settings) {
  settings.systemCommand = u"声(1)";
  settings.handleCommand = u"声(2)";
  settings.anonymousCommand = u"声(3)";
}

}  // namespace tolvesk

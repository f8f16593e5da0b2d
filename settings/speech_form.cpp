/*
 * Converts the speech settings to the texts a form shows, and an edited form back to settings.
 * FormOf writes the form, with FormatScale for speed and volume. TakeSpeechForm goes the other
 * way: it reads the numbers with ReadDecimal, then checks the trimmed address with
 * IsEngineAddress. All checks come before the target is written, so the first bad field ends the
 * call with its message and nothing half taken.
 */
#include "settings/speech_form.h"

#include <cmath>
#include <cstdio>

#include "platform/text.h"

namespace tolvesk {
namespace {

// Full-width digits and point as the ordinary ones, blanks around cut.
std::u16string Plain(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c >= u'０' && c <= u'９') c = static_cast<char16_t>(u'0' + (c - u'０'));
    else if (c == u'．') c = u'.';
    out.push_back(c);
  }
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'　'; };
  while (!out.empty() && blank(out.back())) out.pop_back();
  std::size_t i = 0;
  while (i < out.size() && blank(out[i])) ++i;
  return out.substr(i);
}

// Digits with at most one point among them ("1", "1.25", ".5"); no sign,
// no exponent. False for anything else.
bool ReadDecimal(const std::u16string& typed, double& value) {
  const std::u16string t = Plain(typed);
  // The length is counted after trimming. With at most twelve digits a whole number stays exact in
  // a double, which the floor test on the queue limit relies on.
  if (t.empty() || t.size() > 12) return false;
  double whole = 0, scale = 1;
  bool point = false, digit = false;
  for (char16_t c : t) {
    if (c == u'.') {
      if (point) return false;
      point = true;
    } else if (c >= u'0' && c <= u'9') {
      digit = true;
      // scale is what the next decimal is worth: for "1.25" whole goes from 1 to 1 + 2 * 0.1, then
      // gains 5 * 0.01.
      if (point) {
        scale /= 10;
        whole += (c - u'0') * scale;
      } else {
        whole = whole * 10 + (c - u'0');
      }
    } else {
      return false;
    }
  }
  if (!digit) return false;
  value = whole;
  return true;
}

// Only text is lowered, so prefix has to be given in lower case.
bool StartsWithIgnoringCase(const std::u16string& text, const std::u16string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// http:// or https://, then a host of printable ASCII without blanks.
bool IsEngineAddress(const std::u16string& url) {
  std::size_t rest;
  if (StartsWithIgnoringCase(url, u"http://")) rest = 7;
  else if (StartsWithIgnoringCase(url, u"https://")) rest = 8;
  else return false;
  if (url.size() <= rest || url.size() > 2000 || url[rest] == u'/' || url[rest] == u':') return false;
  for (std::size_t i = rest; i < url.size(); ++i) {
    if (url[i] <= u' ' || url[i] >= 0x7F) return false;
  }
  return true;
}

}  // namespace

// Spare zeros are cut but one digit stays after the point: "1.50" becomes "1.5", "2.00" becomes
// "2.0".
std::u16string FormatScale(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  std::string s = buf;
  while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return Utf8ToUtf16(s);
}

SpeechForm FormOf(const SpeechSettings& s) {
  SpeechForm f;
  f.output = s.output;
  f.engineUrl = Utf8ToUtf16(s.voicevoxUrl);
  f.voiceSystem = s.voicevoxSpeakerSystem;
  f.voiceNamed = s.voicevoxSpeakerNamed;
  f.voiceAnonymous = s.voicevoxSpeakerAnonymous;
  f.openJTalkVoice = Utf8ToUtf16(s.openJTalkVoice);
  f.speed = FormatScale(s.speed);
  f.volume = FormatScale(s.volume);
  f.queueLimit = Utf8ToUtf16(std::to_string(s.queueLimit));
  f.queueSpeedUp = s.queueSpeedUp;
  f.quietActions = s.quietActions;
  return f;
}

std::u16string TakeSpeechForm(const SpeechForm& form, SpeechSettings& into) {
  double speed = 0, volume = 0, limit = 0;
  if (!ReadDecimal(form.speed, speed) || speed < kMinSpeechSpeed || speed > kMaxSpeechSpeed) {
    return u"速さには 0.5 から 2.0 までの数を入れてください。";
  }
  if (!ReadDecimal(form.volume, volume) || volume < kMinSpeechVolume || volume > kMaxSpeechVolume) {
    return u"音量には 0.0 から 2.0 までの数を入れてください。";
  }
  // No lower bound is needed, since ReadDecimal takes no sign. "5.0" passes as 5; "5.5" fails the
  // floor test.
  if (!ReadDecimal(form.queueLimit, limit) || limit != std::floor(limit) || limit > kMaxQueueLimit) {
    return u"待つ件数の上限には 0 から 1000 までの整数を入れてください（0 は上限なし）。";
  }
  const std::u16string url = Plain(form.engineUrl);
  if (!IsEngineAddress(url)) {
    return u"VOICEVOX互換エンジンのアドレスは http://127.0.0.1:50021 のように http:// で始めてください。";
  }
  // The copy keeps whatever the settings hold that the form has no field for.
  SpeechSettings s = into;
  s.output = form.output;
  s.voicevoxUrl = Utf16ToUtf8(url);
  while (s.voicevoxUrl.size() > 1 && s.voicevoxUrl.back() == '/') s.voicevoxUrl.pop_back();
  s.voicevoxSpeakerSystem = form.voiceSystem;
  s.voicevoxSpeakerNamed = form.voiceNamed;
  s.voicevoxSpeakerAnonymous = form.voiceAnonymous;
  s.openJTalkVoice = Utf16ToUtf8(form.openJTalkVoice);  // a path, as it is
  // The limits are themselves whole hundredths, so rounding after the range check cannot leave the
  // range: 1.234 becomes 1.23, while 0.499 was already refused.
  s.speed = std::round(speed * 100) / 100;
  s.volume = std::round(volume * 100) / 100;
  s.queueLimit = static_cast<int>(limit);
  s.queueSpeedUp = form.queueSpeedUp;
  s.quietActions = form.quietActions;
  into = s;
  return {};
}

}  // namespace tolvesk

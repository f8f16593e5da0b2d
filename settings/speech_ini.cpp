/*
 * Reads and rewrites the [speech] section of an INI file while keeping the rest of its text.
 * Loading goes from ReadFileBounded to ParseSpeechIni, which starts from the defaults and lets
 * SetFrom overwrite a field only when its value passes the checks. Saving reads the old bytes
 * again, has UpdateSpeechIni merge the settings into them, and writes the result back. SplitLines,
 * SectionOf and KeyValue serve both directions, so a line that counts as a key when read is also
 * the one replaced when saved. ParseSpeechIni and UpdateSpeechIni work on memory alone; only the
 * load and save functions touch the disk.
 */
#include "settings/speech_ini.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/replace_file.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

constexpr std::string_view kSection = "speech";

// Both views point into the bytes given to SplitLines, so those bytes must outlive the lines.
struct Line {
  std::string_view text;  // without its line end
  std::string_view end;   // "\n", "\r\n", "\r" for a last line cut after its CR, or "" for one without
};

// What a line ends with when it is written again: a last line gets an end
// (keys may follow it), and one cut after its CR gets the whole CRLF, so a
// second save reads the lines as the first one did.
std::string_view WrittenEnd(std::string_view end, std::string_view newline) {
  if (end.empty()) return newline;
  if (end == "\r") return "\r\n";
  return end;
}

// Text and end of the lines, put together in order, give the input back byte for byte. "a=1\r\nb"
// gives {"a=1", "\r\n"} and {"b", ""}; a final "\n" adds no empty line after it.
std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      // The last line has no "\n". A CR at its end is still split off, so that it does not become
      // part of a value.
      const bool cr = bytes.back() == '\r';
      lines.push_back({bytes.substr(0, bytes.size() - (cr ? 1 : 0)), bytes.substr(bytes.size() - (cr ? 1 : 0))});
      break;
    }
    // nl > 0 guards the look at the byte before when the line is empty.
    const bool cr = nl > 0 && bytes[nl - 1] == '\r';
    lines.push_back({bytes.substr(0, cr ? nl - 1 : nl), bytes.substr(cr ? nl - 1 : nl, cr ? 2 : 1)});
    bytes.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The name of a section line "[name]", or nothing for another line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  // The closing bracket must be the last thing on the line: "[speech] ; note" is no section line,
  // and the section before it goes on.
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return Trim(line.substr(1, line.size() - 2));
}

// Blank lines count as comments too. UpdateSpeechIni relies on this to place new keys ahead of the
// blank lines that end a section.
bool IsComment(std::string_view line) {
  line = Trim(line);
  return line.empty() || line.front() == ';' || line.front() == '#';
}

// A key line "key=value" of a section: the key and the value, blanks
// around both left aside.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  if (IsComment(line)) return false;
  // Only the first "=" divides the line, so a value such as an address with a query may hold more
  // of them. A line like "=x" has an empty key and is refused below.
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return !key.empty();
}

bool HasControl(std::string_view s) {
  for (char c : s) {
    // Without the cast, a platform with signed char would see the bytes of non-ASCII UTF-8 as
    // negative, and so as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

std::optional<int> IntegerIn(std::string_view s, int low, int high) {
  int v = 0;
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  // The whole text must be used up: "12x" stops early and is refused, as are an empty value, a
  // leading "+" and a number too large for int.
  if (ec != std::errc() || p != end || v < low || v > high) return std::nullopt;
  return v;
}

std::optional<double> NumberIn(std::string_view s, double low, double high) {
  double v = 0;
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v, std::chars_format::fixed);
  // The fixed format leaves the exponent of "1e0" unread, so p != end refuses it. The range test
  // is written as a negated "inside" because from_chars accepts "nan", and every comparison with
  // NaN is false.
  if (ec != std::errc() || p != end || !(v >= low && v <= high)) return std::nullopt;
  return v;
}

std::optional<bool> Flag(std::string_view s) {
  if (s == "0") return false;
  if (s == "1") return true;
  return std::nullopt;
}

// An engine's address as the settings dialog takes one: http or https, a
// host, printable ASCII only, at most 2,000 characters.
bool IsEngineUrl(std::string_view s) {
  if (!StartsWithIgnoringAsciiCase(s, "http://") && !StartsWithIgnoringAsciiCase(s, "https://")) return false;
  // The scheme was checked above, so "://" is sure to be found; the host starts at 7 for http and
  // 8 for https.
  const std::size_t host = s.find("://") + 3;
  if (s.size() <= host || s.size() > 2000 || s[host] == '/' || s[host] == ':') return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  }
  return true;
}

// A path as UTF-8 without control characters.
bool IsPathValue(std::string_view s) { return !HasControl(s) && IsWholeUtf8(s); }

// A value that fails its check leaves the field alone, so it keeps the default or what an earlier
// line gave. When a key comes twice, the last good value wins. Key names must match in case, while
// the output's names need not.
void SetFrom(SpeechSettings& s, std::string_view key, std::string_view value) {
  if (value.size() > kMaxSpeechIniValueBytes) return;
  if (key == "output") {
    if (EqualsIgnoringAsciiCase(value, "bouyomi")) s.output = SpeechOutputKind::kBouyomi;
    if (EqualsIgnoringAsciiCase(value, "voicevox")) s.output = SpeechOutputKind::kVoicevox;
    if (EqualsIgnoringAsciiCase(value, "openjtalk")) s.output = SpeechOutputKind::kOpenJTalk;
  } else if (key == "voicevox_url") {
    if (IsEngineUrl(value)) s.voicevoxUrl = std::string(value);
  } else if (key == "voicevox_speaker_system") {
    if (auto v = IntegerIn(value, -1, 1 << 30)) s.voicevoxSpeakerSystem = *v;
  } else if (key == "voicevox_speaker_named") {
    if (auto v = IntegerIn(value, -1, 1 << 30)) s.voicevoxSpeakerNamed = *v;
  } else if (key == "voicevox_speaker_anonymous") {
    if (auto v = IntegerIn(value, -1, 1 << 30)) s.voicevoxSpeakerAnonymous = *v;
  } else if (key == "openjtalk_voice") {
    if (IsPathValue(value)) s.openJTalkVoice = std::string(value);
  } else if (key == "speed") {
    if (auto v = NumberIn(value, kMinSpeechSpeed, kMaxSpeechSpeed)) s.speed = *v;
  } else if (key == "volume") {
    if (auto v = NumberIn(value, kMinSpeechVolume, kMaxSpeechVolume)) s.volume = *v;
  } else if (key == "queue_limit") {
    if (auto v = IntegerIn(value, 0, kMaxQueueLimit)) s.queueLimit = *v;
  } else if (key == "queue_speedup") {
    if (auto v = Flag(value)) s.queueSpeedUp = *v;
  } else if (key == "quiet_actions") {
    if (auto v = Flag(value)) s.quietActions = *v;
  }
}

std::string Number(double v) {
  char buf[32];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // with a point in every locale: 1.25 gives "1.25" and 1.0 gives "1". A value too long for the
  // buffer falls back to "1".
  const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, p) : std::string("1");
}

// The known keys in the order a new section lists them.
std::vector<std::pair<std::string_view, std::string>> KnownValues(const SpeechSettings& s) {
  // The keys are string literals, so their views stay valid after the return; the values are
  // copies of their own. A key added here needs its branch in SetFrom, or it is written but not
  // read back.
  return {
      {"output", SpeechOutputName(s.output)},
      {"voicevox_url", s.voicevoxUrl},
      {"voicevox_speaker_system", std::to_string(s.voicevoxSpeakerSystem)},
      {"voicevox_speaker_named", std::to_string(s.voicevoxSpeakerNamed)},
      {"voicevox_speaker_anonymous", std::to_string(s.voicevoxSpeakerAnonymous)},
      {"openjtalk_voice", s.openJTalkVoice},
      {"speed", Number(s.speed)},
      {"volume", Number(s.volume)},
      {"queue_limit", std::to_string(s.queueLimit)},
      {"queue_speedup", s.queueSpeedUp ? "1" : "0"},
      {"quiet_actions", s.quietActions ? "1" : "0"},
  };
}

// A value as the file may keep it: one line.
std::string OneLine(std::string_view v) {
  // A line break inside a value would start a new line, which the next load could take for another
  // key or a section. With the breaks dropped, "a\nspeed=2" stays one value, "aspeed=2".
  std::string out;
  for (char c : v) {
    if (c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool ReadFileBounded(const std::string& path, std::string& bytes, bool& tooLarge) {
  tooLarge = false;
  std::FILE* f = OpenPlainFileForReading(path);
  if (f == nullptr) return false;
  // One byte more than the limit is asked for: a file of exactly the limit fills all but that
  // byte, and a larger one fills it too and sets tooLarge.
  bytes.assign(kMaxSpeechIniBytes + 1, '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return false;
  bytes.resize(got);
  if (bytes.size() > kMaxSpeechIniBytes) {
    tooLarge = true;
    bytes.resize(kMaxSpeechIniBytes);
  }
  return true;
}

}  // namespace

const char* SpeechOutputName(SpeechOutputKind kind) {
  switch (kind) {
    case SpeechOutputKind::kBouyomi:
      return "bouyomi";
    case SpeechOutputKind::kVoicevox:
      return "voicevox";
    case SpeechOutputKind::kOpenJTalk:
      return "openjtalk";
  }
  // Reached only by a value that is none of the enumerators.
  return "bouyomi";
}

SpeechSettings PlatformSpeechDefaults(bool openJTalkInstalled) {
  SpeechSettings s;
#ifdef _WIN32
  (void)openJTalkInstalled;
  s.output = SpeechOutputKind::kBouyomi;
#else
  s.output = openJTalkInstalled ? SpeechOutputKind::kOpenJTalk : SpeechOutputKind::kBouyomi;
#endif
  return s;
}

std::string SpeechIniPathBeside(const std::string& configPath) {
  const std::filesystem::path folder = std::filesystem::path(configPath).parent_path();
  // A bare file name has no parent folder; the INI file is then looked for in the working folder
  // as well.
  return folder.empty() ? std::string(kSpeechIniFileName) : (folder / kSpeechIniFileName).string();
}

SpeechSettings ParseSpeechIni(std::string_view bytes, const SpeechSettings& defaults) {
  SpeechSettings s = defaults;
  if (bytes.size() > kMaxSpeechIniBytes) bytes = bytes.substr(0, kMaxSpeechIniBytes);
  // Left in place, the byte order mark would be part of the first line, and a "[speech]" there
  // would not be seen as a section.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  bool inSpeech = false;
  for (const Line& line : SplitLines(bytes)) {
    if (auto section = SectionOf(line.text)) {
      // Any other section line ends the speech section, and a later [speech] opens it again. Keys
      // ahead of the first section line are skipped.
      inSpeech = EqualsIgnoringAsciiCase(*section, kSection);
      continue;
    }
    std::string_view key, value;
    if (inSpeech && KeyValue(line.text, key, value)) SetFrom(s, key, value);
  }
  return s;
}

bool LoadSpeechIni(const std::string& path, const SpeechSettings& defaults, SpeechSettings& settings) {
  std::string bytes;
  bool tooLarge = false;
  // tooLarge is not looked at here: a file past the limit is still read from its first part,
  // whereas SaveSpeechIni refuses it.
  if (!ReadFileBounded(path, bytes, tooLarge)) {
    settings = defaults;
    return false;
  }
  settings = ParseSpeechIni(bytes, defaults);
  return true;
}

// Copies the old lines to out and swaps the values of known keys on the way. Keys not met are then
// put in at firstSectionEnd. For "[speech]\nspeed=1\n\n[x]\n" the new speed takes the place of the
// old, and the other keys go between it and the blank line, so [x] keeps its distance.
std::string UpdateSpeechIni(std::string_view old, const SpeechSettings& settings) {
  const auto known = KnownValues(settings);
  std::string out;
  std::string_view body = old;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    out += "\xEF\xBB\xBF";
    body.remove_prefix(3);
  }
  const std::vector<Line> lines = SplitLines(body);
  // New lines end as the file's first line does.
  const std::string_view newline =
      !lines.empty() && (lines.front().end == "\r\n" || lines.front().end == "\r") ? "\r\n" : "\n";

  // Runs parallel to known. addMissing appends only at the end of out, so whatever has to follow
  // the new keys must be cut off before it is called.
  std::vector<bool> written(known.size(), false);
  auto addMissing = [&] {
    for (std::size_t k = 0; k < known.size(); ++k) {
      if (written[k]) continue;
      out.append(known[k].first).append("=").append(OneLine(known[k].second)).append(newline);
      written[k] = true;
    }
  };

  bool inSpeech = false;
  bool sawSpeech = false;
  // Where the first [speech] section's last key or header line ended: the
  // keys it lacks go there, before any blank lines or comments that lead
  // into the next section.
  std::size_t firstSectionEnd = std::string::npos;
  bool inFirst = false;
  for (const Line& line : lines) {
    if (auto section = SectionOf(line.text)) {
      inSpeech = EqualsIgnoringAsciiCase(*section, kSection);
      // Has to be worked out before sawSpeech is set, or no section would count as the first.
      inFirst = inSpeech && !sawSpeech;
      if (inSpeech) sawSpeech = true;
      out.append(line.text).append(WrittenEnd(line.end, newline));
      if (inFirst) firstSectionEnd = out.size();
      continue;
    }
    std::string_view key, value;
    bool replaced = false;
    // Known keys are replaced in every [speech] section and at each repeat. The parser takes the
    // last one, so a stale duplicate would otherwise win over the new value.
    if (inSpeech && KeyValue(line.text, key, value)) {
      for (std::size_t k = 0; k < known.size(); ++k) {
        if (key != known[k].first) continue;
        // The line is written anew, so blanks around the key and "=" go: " speed = 1" comes out as
        // "speed=1.5" for a speed of 1.5.
        out.append(key).append("=").append(OneLine(known[k].second));
        written[k] = true;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.append(line.text);
    // The last line gets a line end: keys may follow it.
    out.append(WrittenEnd(line.end, newline));
    if (inFirst && !IsComment(line.text)) firstSectionEnd = out.size();
  }

  if (!sawSpeech) {
    // A blank line sets the new section apart unless the old text already ends with one. "a=1"
    // becomes "a=1\n\n[speech]\n" and the keys; an empty file starts straight with the section.
    if (!out.empty() && !lines.empty() && !Trim(lines.back().text).empty()) out.append(newline);
    out.append("[speech]").append(newline);
    addMissing();
    return out;
  }
  // firstSectionEnd is set by now, since the first [speech] header always records its end.
  std::string tail = out.substr(firstSectionEnd);
  out.resize(firstSectionEnd);
  addMissing();
  return out + tail;
}

bool SaveSpeechIni(const std::string& path, const SpeechSettings& settings) {
  std::string target;
  // From here on only target is used, for reading as well as writing, so the text merged is that
  // of the file replaced.
  if (!ResolveSaveTarget(path, target)) return false;
  std::string old;
  bool tooLarge = false;
  if (!ReadFileBounded(target, old, tooLarge)) {
    // A file that is there but cannot be read is not replaced: what it
    // holds besides our section would be lost.
    std::error_code ec;
    // Only a sure "does not exist" lets the save start from empty text; an error while asking
    // counts as a file that may be there.
    if (std::filesystem::exists(target, ec) || ec) return false;
    old.clear();
  }
  // old holds just the first part of such a file, and writing it back would drop the rest.
  if (tooLarge) return false;
  const std::string bytes = UpdateSpeechIni(old, settings);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  RemoveLeftoverReplacements(target);
  FileReplacement replacement(target);
  // Writing in place is the way out only when the replacement could not be opened. A Commit that
  // fails is reported as it is, with no second try.
  return replacement.IsOpen() ? replacement.Commit(data, bytes.size()) : WriteFileInPlace(target, data, bytes.size());
}

}  // namespace tolvesk

#include "speech/reading_rules.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/replace_file.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code points of `text`; a lone surrogate is left out.
std::u32string CodePoints(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c)) {
      if (i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
        ++i;
      }
    } else if (!IsLowSurrogate(c)) {
      out.push_back(c);
    }
  }
  return out;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// `text` cut to at most `units` code units, never inside a surrogate pair.
std::u16string_view CutUnits(std::u16string_view text, std::size_t units) {
  if (text.size() <= units) return text;
  if (units > 0 && IsHighSurrogate(text[units - 1])) --units;
  return text.substr(0, units);
}

enum class CharKind { kKeep, kBlank, kDrop };

// Control characters never reach a synthesizer: line breaks and tabs part
// words, so they read as a blank; the rest are left out. So are the
// characters no voice says: emoji and their joiners and selectors,
// pictographic symbols, arrows, box drawing, private-use characters and
// what does not stand for a character at all.
CharKind KindOf(char32_t cp) {
  if (cp == u'\t' || cp == u'\n' || cp == u'\r' || cp == 0x0B || cp == 0x0C || cp == 0x85) return CharKind::kBlank;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return CharKind::kDrop;
  if (cp == 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0x3000) return CharKind::kBlank;
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kDropped[] = {
      {0x00A9, 0x00A9},   {0x00AD, 0x00AD},   {0x00AE, 0x00AE},   {0x034F, 0x034F},   {0x061C, 0x061C},
      {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x203C, 0x203C},
      {0x2049, 0x2049},   {0x20D0, 0x20FF},   {0x2122, 0x2122},   {0x2139, 0x2139},   {0x2190, 0x21FF},
      {0x2300, 0x243F},   {0x2500, 0x27BF},   {0x27C0, 0x27FF},   {0x2900, 0x297F},   {0x2B00, 0x2BFF},
      {0x303D, 0x303D},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFF},   {0x1F000, 0x1FBFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  for (const Range& r : kDropped) {
    if (cp >= r.first && cp <= r.last) return CharKind::kDrop;
  }
  if ((cp & 0xFFFE) == 0xFFFE) return CharKind::kDrop;  // a noncharacter of any plane
  return CharKind::kKeep;
}

bool IsAsciiBlank(char32_t cp) { return cp == u' '; }

char32_t AsciiLower(char32_t cp) { return cp >= u'A' && cp <= u'Z' ? cp + (u'a' - u'A') : cp; }

// How long the web address starting at `at` is ("http://", "https://", and
// the "ttp://" chat users write so that no link is made), or 0.
template <class Text>
std::size_t WebAddressLength(const Text& text, std::size_t at) {
  static constexpr std::u32string_view kStarts[] = {U"http://", U"https://", U"ttp://", U"ttps://"};
  std::size_t start = 0;
  for (std::u32string_view s : kStarts) {
    if (text.size() - at < s.size()) continue;
    bool match = true;
    for (std::size_t k = 0; k < s.size() && match; ++k) match = AsciiLower(static_cast<char32_t>(text[at + k])) == s[k];
    if (match) {
      start = s.size();
      break;
    }
  }
  if (start == 0) return 0;
  std::size_t end = at + start;
  static constexpr std::u32string_view kNotInAddress = U"\"<>\\^`{|}";
  while (end < text.size() && text[end] > 0x20 && text[end] < 0x7F &&
         kNotInAddress.find(static_cast<char32_t>(text[end])) == std::u32string_view::npos) {
    ++end;
  }
  return end - at;
}

}  // namespace

bool SpeechDictionary::Add(std::u16string written, std::u16string read) {
  if (written.empty() || written.size() > kMaxDictionaryWrittenUnits || read.size() > kMaxDictionaryReadUnits) {
    return entries_.size() < kMaxDictionaryEntries;
  }
  std::vector<std::size_t>& bucket = byFirstUnit_[written[0]];
  for (std::size_t index : bucket) {
    if (entries_[index].written == written) {
      entries_[index].read = std::move(read);
      return true;
    }
  }
  if (entries_.size() >= kMaxDictionaryEntries) return false;
  entries_.push_back({std::move(written), std::move(read)});
  const std::size_t index = entries_.size() - 1;
  const std::size_t length = entries_[index].written.size();
  const auto at = std::find_if(bucket.begin(), bucket.end(),
                               [&](std::size_t other) { return entries_[other].written.size() < length; });
  bucket.insert(at, index);
  return true;
}

std::u16string SpeechDictionary::Apply(std::u16string_view text) const {
  if (entries_.empty()) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size() && out.size() < kMaxReadingInputUnits) {
    const auto bucket = byFirstUnit_.find(text[i]);
    const DictionaryEntry* match = nullptr;
    if (bucket != byFirstUnit_.end()) {
      for (std::size_t index : bucket->second) {
        const DictionaryEntry& e = entries_[index];
        if (text.substr(i, e.written.size()) == e.written) {
          match = &e;
          break;
        }
      }
    }
    // A web address keeps its own rule: what the dictionary has for a
    // word must not turn part of an address into text.
    const std::size_t address = match == nullptr ? WebAddressLength(text, i) : 0;
    if (match != nullptr) {
      out += match->read;
      i += match->written.size();
    } else if (address > 0) {
      out.append(text.substr(i, address));
      i += address;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return std::u16string(CutUnits(out, kMaxReadingInputUnits));
}

std::string DictionaryFilePathBeside(const std::string& configPath) {
  const std::filesystem::path folder = std::filesystem::path(configPath).parent_path();
  return folder.empty() ? std::string(kDictionaryFileName) : (folder / kDictionaryFileName).string();
}

SpeechDictionary ParseDictionary(std::string_view bytes) {
  SpeechDictionary dictionary;
  const bool cut = bytes.size() > kMaxDictionaryFileBytes;
  if (cut) bytes = bytes.substr(0, kMaxDictionaryFileBytes);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // A line the limit cut off is not read: half a reading is a wrong one.
    if (end == std::string_view::npos && cut) break;
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) continue;
    std::u16string written = Utf8ToUtf16(line.substr(0, tab));
    std::u16string read = Utf8ToUtf16(line.substr(tab + 1));
    if (written.find(u'\uFFFD') != std::u16string::npos || read.find(u'\uFFFD') != std::u16string::npos) continue;
    if (!dictionary.Add(std::move(written), std::move(read))) break;
  }
  return dictionary;
}

SpeechDictionary LoadDictionary(const std::string& path) {
  std::FILE* f = OpenPlainFileForReading(path);
  if (f == nullptr) return {};
  // One byte more than is read tells a file cut at the limit.
  std::string bytes(kMaxDictionaryFileBytes + 1, '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return {};
  bytes.resize(got);
  return ParseDictionary(bytes);
}

std::u16string SpokenText(std::u16string_view text, const SpeechDictionary& dictionary) {
  const std::u16string looked = dictionary.Apply(CutUnits(text, kMaxReadingInputUnits));

  // Unsayable characters out, blanks in place of line breaks.
  std::u32string chars;
  for (char32_t cp : CodePoints(looked)) {
    switch (KindOf(cp)) {
      case CharKind::kKeep:
        chars.push_back(cp);
        break;
      case CharKind::kBlank:
        chars.push_back(u' ');
        break;
      case CharKind::kDrop:
        break;
    }
  }

  // Web addresses read as "URL", runs of one character cut to four.
  std::u32string said;
  said.reserve(chars.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < chars.size();) {
    const std::size_t address = WebAddressLength(chars, i);
    if (address > 0) {
      said += U"URL";
      run = 0;
      i += address;
      continue;
    }
    run = !said.empty() && said.back() == chars[i] ? run + 1 : 1;
    if (run <= kMaxSpokenRun) said.push_back(chars[i]);
    ++i;
  }

  // Blanks at either end say nothing.
  std::size_t first = 0;
  while (first < said.size() && IsAsciiBlank(said[first])) ++first;
  std::size_t last = said.size();
  while (last > first && IsAsciiBlank(said[last - 1])) --last;

  std::u16string out;
  const bool tooLong = last - first > kMaxSpokenCharacters;
  if (tooLong) last = first + kMaxSpokenCharacters;
  for (std::size_t i = first; i < last; ++i) AppendUtf16(out, said[i]);
  if (tooLong) out += u"以下略";
  return out;
}

}  // namespace tolvesk

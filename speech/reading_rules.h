// What the outputs Tolvesk plays itself say for a text (the speech server
// has reading rules of its own): the user's dictionary first, then
// characters no voice can say left out (emoji, symbols, control
// characters), a web address read as "URL", a run of one character cut to
// four, and a long text cut to its first 100 characters with "以下略".
// The list shows the comment as written; only what is spoken changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvesk {

inline constexpr const char* kDictionaryFileName = "tolvesk-dictionary.txt";

// The file's limits: it is read as it lies beside tolvesk2.cfg, so a huge
// or hostile file costs no more than this. Lines past them are ignored.
constexpr std::size_t kMaxDictionaryFileBytes = 256 * 1024;
constexpr std::size_t kMaxDictionaryEntries = 5000;
constexpr std::size_t kMaxDictionaryWrittenUnits = 100;
constexpr std::size_t kMaxDictionaryReadUnits = 200;

// Of a text, only this much is looked at (the dictionary's output
// included): what is spoken is at most kMaxSpokenCharacters long anyway.
constexpr std::size_t kMaxReadingInputUnits = 2000;
// Characters (code points) spoken of one text before "以下略".
constexpr std::size_t kMaxSpokenCharacters = 100;
// The longest run of one character that is spoken.
constexpr std::size_t kMaxSpokenRun = 4;

struct DictionaryEntry {
  std::u16string written;
  std::u16string read;
};

class SpeechDictionary {
 public:
  // Later entries with the same written form replace earlier ones; an
  // empty written form, or one past the limits, is not taken. False once
  // the dictionary is full.
  bool Add(std::u16string written, std::u16string read);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Every written form found is replaced by its reading, scanning from the
  // start; where several match at one place, the longest wins. What a
  // reading put in is not looked at again, nor is the inside of a web
  // address (an entry may still begin where the address begins).
  std::u16string Apply(std::u16string_view text) const;

 private:
  std::vector<DictionaryEntry> entries_;
  // By the first unit of the written form: the entries, longest first.
  std::unordered_map<char16_t, std::vector<std::size_t>> byFirstUnit_;
};

// The dictionary file in the folder of the configuration file at `configPath`.
std::string DictionaryFilePathBeside(const std::string& configPath);

// Parses the file's bytes: UTF-8 (a byte-order mark is skipped), one
// `written<TAB>read` pair a line (LF or CR LF); a line without a tab, with
// an empty written form, with a character that did not decode, or past the
// limits is ignored. Only the first kMaxDictionaryFileBytes are read.
SpeechDictionary ParseDictionary(std::string_view bytes);

// The file's dictionary; empty when there is no file or it is no plain file.
SpeechDictionary LoadDictionary(const std::string& path);

// What is spoken of `text`: empty when nothing sayable is left (nothing
// is then synthesized). Never holds a control character.
std::u16string SpokenText(std::u16string_view text, const SpeechDictionary& dictionary);

}  // namespace tolvesk

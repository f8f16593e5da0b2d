/*
 * Checks how text is turned into what is spoken, from the fixed rules of SpokenText to the user's
 * dictionary of replacements. Tables of cases feed SpokenText, first with an empty dictionary,
 * then with one filled through Add, then with ones parsed from raw bytes by ParseDictionary. The
 * last test goes through real files in a temporary folder, where DictionaryFilePathBeside names
 * the file and LoadDictionary reads it. The expected strings also fix the order of the rules, so
 * moving one rule before another breaks cases here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text.h"
#include "speech/reading_rules.h"

namespace tolvesk {
namespace {

struct RuleCase {
  const char* name;
  std::u16string text;
  std::u16string spoken;
};

// Cases share these lines, so the trace is what tells which one failed.
void ExpectSpoken(const RuleCase& c, const SpeechDictionary& dictionary) {
  SCOPED_TRACE(c.name);
  const std::u16string got = SpokenText(c.text, dictionary);
  EXPECT_EQ(got, c.spoken) << Utf16ToUtf8(got);
  // Looks at the result itself, whatever the case expects. U+202E lies outside these ranges, so
  // only the comparison above notices if it gets through.
  for (char16_t u : got) EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u <= 0x9F)) << "a control character is spoken";
}

// Several cases hold only in one order of rules. Five w with emoji between them become wwww, so
// emoji go before runs are cut. The length cut is last: the long address shrinks to "URL " (4
// characters), which leaves room for 96 of the hundred. It counts a surrogate pair as one: 99 kana
// and two 𠮷 are 101 characters, so one 𠮷 stays.
TEST(ReadingRulesTest, WhatIsSpokenOfAText) {
  // One hundred characters with no run in them.
  std::u16string hundred;
  // Each kana is a single UTF-16 unit, so the substr calls below count characters and units alike.
  for (int i = 0; i < 100; ++i) hundred.push_back(u"あいうえお"[i % 5]);
  const std::u16string emoji = u"\U0001F600";
  const RuleCase cases[] = {
      {"plain text is spoken as it is", u"こんにちは、初見です", u"こんにちは、初見です"},
      {"a web address reads URL", u"http://example.com/a?b=1 見てる", u"URL 見てる"},
      {"https, upper case, inside a sentence", u"見て→HTTPS://x.jp/p#q！", u"見てURL！"},
      {"the ttp:// chat users write", u"ttp://example.com", u"URL"},
      {"two addresses", u"http://a.jp と https://b.jp", u"URL と URL"},
      {"an address ends at a full-width character", u"http://a.jp/x見て", u"URL見て"},
      {"a scheme alone is no address", u"http:", u"http:"},
      {"a run longer than four is cut to four", u"wwwwwwww", u"wwww"},
      {"full-width digits too", u"８８８８８８", u"８８８８"},
      {"a run of four stays", u"草草草草", u"草草草草"},
      {"runs apart are cut apart", u"ああああああいいいいいい", u"ああああいいいい"},
      {"emoji are left out", u"すごい" + emoji + u"！", u"すごい！"},
      {"an emoji sequence with joiner and selector", u"a\U0001F468\u200D\U0001F469\uFE0Fb", u"ab"},
      {"a flag", u"\U0001F1EF\U0001F1F5日本", u"日本"},
      {"symbols are left out", u"♪☆★→■おつ", u"おつ"},
      {"a keycap", u"1\uFE0F\u20E3番", u"1番"},
      {"a lone surrogate", std::u16string(u"a") + char16_t(0xD83D) + u"b", u"ab"},
      {"private use", u"a\uE000b", u"ab"},
      {"a run made by leaving emoji out is cut", u"w" + emoji + u"w" + emoji + u"w" + emoji + u"w" + emoji + u"w",
       u"wwww"},
      {"control characters never get through", std::u16string(u"a\x01\x1B[31mb\x7F\u0085c\u202Ed"), u"a[31mb cd"},
      {"line breaks and tabs part words", u"一行目\r\n二行目\t三", u"一行目  二行目 三"},
      {"blanks at the ends say nothing", u"  ｗ  ", u"ｗ"},
      {"only emoji: nothing to say", emoji + emoji, u""},
      {"only blanks and controls", u" \n\x01 ", u""},
      {"empty", u"", u""},
      {"a text that begins with a hyphen is only text", u"-x /etc/passwd", u"-x /etc/passwd"},
      {"one hundred characters stay whole", hundred, hundred},
      {"longer is cut with 以下略", hundred + u"い", hundred + u"以下略"},
      {"the cut counts characters, not units", hundred.substr(0, 99) + u"𠮷𠮷", hundred.substr(0, 99) + u"𠮷以下略"},
      {"the cut comes after the other rules", u"http://example.com/" + std::u16string(200, u'x') + u" " + hundred,
       u"URL " + hundred.substr(0, 96) + u"以下略"},
  };
  const SpeechDictionary none;
  for (const RuleCase& c : cases) ExpectSpoken(c, none);
}

// The entries overlap on purpose, 草 with 草生える and 見 with 初見, so that a shorter match taken first
// would show.
TEST(ReadingRulesTest, TheDictionaryComesFirstLongestMatchFirst) {
  SpeechDictionary dictionary;
  ASSERT_TRUE(dictionary.Add(u"草", u"くさ"));
  ASSERT_TRUE(dictionary.Add(u"草生える", u"くさはえる"));
  ASSERT_TRUE(dictionary.Add(u"FC2", u"エフシーツー"));
  ASSERT_TRUE(dictionary.Add(u"初見", u"しょけん"));
  ASSERT_TRUE(dictionary.Add(u"見", u"み"));
  ASSERT_TRUE(dictionary.Add(u"w", u"わら"));
  ASSERT_TRUE(dictionary.Add(u"URL", u"ゆーあーるえる"));
  ASSERT_TRUE(dictionary.Add(u"消す", u""));
  ASSERT_TRUE(dictionary.Add(u"http://my.jp/ch", u"わたしのチャンネル"));
  ASSERT_TRUE(dictionary.Add(u"FC2", u"えふしーつー"));  // a later line replaces the earlier
  // The reading is itself an emoji, which the later emoji rule drops, so 絵です comes out as です.
  ASSERT_TRUE(dictionary.Add(u"絵", u"\U0001F600"));
  const RuleCase cases[] = {
      {"the longest written form wins", u"草生える草", u"くさはえるくさ"},
      {"several in one text", u"FC2で初見です", u"えふしーつーでしょけんです"},
      {"a shorter one where the longer does not match", u"見る", u"みる"},
      {"what a reading put in is not read again", u"初見", u"しょけん"},
      {"before the run rule: the readings are cut", u"wwwwww", u"わらわらわらわらわらわら"},
      {"before the address rule: the address keeps its rule", u"http://w.jp", u"URL"},
      {"the address rule's own URL is not looked up", u"https://a.jp", u"URL"},
      {"an entry may begin where an address begins", u"http://my.jp/ch です", u"わたしのチャンネル です"},
      {"a reading may be empty", u"これを消す", u"これを"},
      {"a reading is read by the later rules too", u"絵です", u"です"},
  };
  for (const RuleCase& c : cases) ExpectSpoken(c, dictionary);
}

TEST(ReadingRulesTest, TheDictionaryFileIsReadLineByLineAndBounded) {
  struct {
    const char* name;
    // Raw bytes, since some cases hold a byte-order mark or bytes that are not valid UTF-8.
    std::string bytes;
    std::size_t entries;
    std::u16string text;
    std::u16string spoken;
  } const cases[] = {
      {"one pair", "草\tくさ\n", 1, u"草", u"くさ"},
      {"a byte-order mark and CR LF", "\xEF\xBB\xBF草\tくさ\r\n見\tみ\r\n", 2, u"草見", u"くさみ"},
      {"no line break at the end", "草\tくさ", 1, u"草", u"くさ"},
      {"lines without a tab or with nothing before it", "草 くさ\n\tくさ\n\n見\tみ\n", 1, u"草見", u"草み"},
      {"the reading keeps a second tab's text", "草\tく\tさ\n", 1, u"草", u"く さ"},
      {"a line that does not decode is left out", "草\t\xFF\xFE\n見\tみ\n", 1, u"草見", u"草み"},
      {"a written form past its limit is left out", std::string(101, 'a') + "\tx\nb\ty\n", 1, u"b", u"y"},
      {"a reading past its limit is left out", "a\t" + std::string(201, 'x') + "\nb\ty\n", 1, u"ab", u"ay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SpeechDictionary dictionary = ParseDictionary(c.bytes);
    // The count catches a bad line that was kept as an entry the spoken text would not reveal.
    EXPECT_EQ(dictionary.size(), c.entries);
    EXPECT_EQ(SpokenText(c.text, dictionary), c.spoken);
  }

  // More entries than the limit: the first ones are kept.
  std::string many;
  // The keys differ because a repeated key would replace its entry and not raise the count.
  for (std::size_t i = 0; i < kMaxDictionaryEntries + 10; ++i) many += "k" + std::to_string(i) + "\tv\n";
  EXPECT_EQ(ParseDictionary(many).size(), kMaxDictionaryEntries);

  // A file past the byte limit: the line the limit cuts is not read.
  std::string big;
  while (big.size() < kMaxDictionaryFileBytes - 10) big += "#\n";
  // The loop stops 10 or 9 bytes short of the limit. The ten letters use those up, so the tab
  // falls past the limit and the line can give no entry.
  big += "abcdefghij\tcut reading\n";
  const SpeechDictionary cut = ParseDictionary(big);
  EXPECT_EQ(SpokenText(u"abcdefghij", cut), u"abcdefghij");
}

TEST(ReadingRulesTest, TheDictionaryFileBesideTheConfiguration) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tolvesk_dictionary_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  // The configuration file is never created; the dictionary's path is worked out from this name
  // alone.
  const std::string cfg = (dir / "tolvesk2.cfg").string();
  const std::string path = DictionaryFilePathBeside(cfg);
  EXPECT_EQ(std::filesystem::path(path).filename(), "tolvesk-dictionary.txt");
  EXPECT_EQ(std::filesystem::path(path).parent_path(), dir);
  EXPECT_EQ(DictionaryFilePathBeside("tolvesk2.cfg"), "tolvesk-dictionary.txt");

  EXPECT_TRUE(LoadDictionary(path).empty()) << "no file";
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // LoadDictionary opens it. Binary mode keeps the line break a single byte on Windows too.
  std::ofstream(path, std::ios::binary) << "配信\tはいしん\n";
  const SpeechDictionary dictionary = LoadDictionary(path);
  EXPECT_EQ(SpokenText(u"配信中", dictionary), u"はいしん中");
  // The file has to go first, as a folder cannot be created under a name a file still holds.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_TRUE(LoadDictionary(path).empty()) << "a folder in the file's place";
  // A dictionary left behind would break the "no file" check of a later run that gets the same
  // folder name.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvesk

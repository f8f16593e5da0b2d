// The speech settings dialog's values apart from its widgets: the numbers
// read and bounded, the engine's address checked, all or nothing; and the
// engine's voice list read as untrusted.
#include "settings/speech_form.h"

#include <gtest/gtest.h>

namespace tolvesk {
namespace {

// The form holds its numbers as text, so this goes from number to text and back. A volume of zero
// is shown as 0.0 and a limit of zero as 0, and both must be read back as real values, not as
// empty fields.
TEST(SpeechFormTest, ShowsTheSettingsAndTakesThemBackUnchanged) {
  SpeechSettings s;
  s.output = SpeechOutputKind::kVoicevox;
  s.voicevoxSpeakerNamed = 3;
  s.speed = 1.25;
  s.volume = 0.0;
  s.queueLimit = 0;
  s.quietActions = true;
  const SpeechForm form = FormOf(s);
  EXPECT_EQ(form.speed, u"1.25");
  EXPECT_EQ(form.volume, u"0.0");
  EXPECT_EQ(form.queueLimit, u"0");
  EXPECT_EQ(form.engineUrl, u"http://127.0.0.1:50021");
  // Starts from the defaults, so the values found in it afterwards came through the form.
  SpeechSettings back;
  // An empty text means the form was taken; otherwise the result is the message to show.
  EXPECT_EQ(TakeSpeechForm(form, back), u"");
  EXPECT_EQ(back.output, s.output);
  EXPECT_EQ(back.voicevoxSpeakerNamed, 3);
  EXPECT_EQ(back.speed, 1.25);
  EXPECT_EQ(back.volume, 0.0);
  EXPECT_EQ(back.queueLimit, 0);
  EXPECT_TRUE(back.quietActions);
}

struct FieldCase {
  const char16_t* speed;
  const char16_t* volume;
  const char16_t* limit;
  const char16_t* url;
  const char16_t* refusedFor;  // a word of the box's text; empty: taken
};

class SpeechFormFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(SpeechFormFieldTest, TakesWhatIsInRangeAndRefusesTheRestWithoutTouchingTheSettings) {
  const FieldCase c = GetParam();
  SpeechForm form = FormOf(SpeechSettings{});
  form.speed = c.speed;
  form.volume = c.volume;
  form.queueLimit = c.limit;
  form.engineUrl = c.url;
  SpeechSettings into;
  // A marker that no refused case has as its speed. Where only the volume, limit or address is
  // bad, the valid speed of 1 must not be stored either.
  into.speed = 0.75;
  const std::u16string problem = TakeSpeechForm(form, into);
  if (std::u16string(c.refusedFor).empty()) {
    EXPECT_EQ(problem, u"");
  } else {
    // Looks for the field's name within the message, so the rest of the wording can change.
    EXPECT_NE(problem.find(c.refusedFor), std::u16string::npos);
    EXPECT_EQ(into.speed, 0.75);
  }
}

// Speed is taken from 0.5 to 2.0 with both ends included, and the limit from 0 to 1000. Full-width
// digits, spaces around a number and a bare leading or trailing point are read; an exponent, a
// minus sign, a second point or a fraction in the limit is refused. The address needs http or
// https, in either case, and a host without spaces.
INSTANTIATE_TEST_SUITE_P(
    Fields, SpeechFormFieldTest,
    ::testing::Values(FieldCase{u"0.5", u"0", u"0", u"http://127.0.0.1:50021", u""},
                      FieldCase{u" ２．０ ", u"２", u"１０００", u"http://localhost:10101/", u""},
                      FieldCase{u".75", u"1.", u"10", u"HTTPS://engine.example", u""},
                      FieldCase{u"0.49", u"1", u"10", u"http://127.0.0.1:50021", u"速さ"},
                      FieldCase{u"2.01", u"1", u"10", u"http://127.0.0.1:50021", u"速さ"},
                      FieldCase{u"", u"1", u"10", u"http://127.0.0.1:50021", u"速さ"},
                      FieldCase{u"1e0", u"1", u"10", u"http://127.0.0.1:50021", u"速さ"},
                      FieldCase{u"1", u"-0", u"10", u"http://127.0.0.1:50021", u"音量"},
                      FieldCase{u"1", u"1..2", u"10", u"http://127.0.0.1:50021", u"音量"},
                      FieldCase{u"1", u"1", u"1001", u"http://127.0.0.1:50021", u"待つ件数"},
                      FieldCase{u"1", u"1", u"3.5", u"http://127.0.0.1:50021", u"待つ件数"},
                      FieldCase{u"1", u"1", u"10", u"127.0.0.1:50021", u"アドレス"},
                      FieldCase{u"1", u"1", u"10", u"http://", u"アドレス"},
                      FieldCase{u"1", u"1", u"10", u"http://a b", u"アドレス"},
                      FieldCase{u"1", u"1", u"10", u"file:///etc/passwd", u"アドレス"}));

// The path keeps its leading space and full-width digit, which a number field would have trimmed
// and converted, because both can be part of a real file name.
TEST(SpeechFormTest, TheAddressIsKeptWithoutItsTrailingSlashAndThePathAsTyped) {
  SpeechForm form = FormOf(SpeechSettings{});
  form.engineUrl = u"http://127.0.0.1:50021/";
  form.openJTalkVoice = u" /home/me/声 ２.htsvoice";
  SpeechSettings into;
  ASSERT_EQ(TakeSpeechForm(form, into), u"");
  EXPECT_EQ(into.voicevoxUrl, "http://127.0.0.1:50021");
  EXPECT_EQ(into.openJTalkVoice, " /home/me/声 ２.htsvoice");
}

// Seven styles go in and three come out. One without an id, or with an id that is negative,
// fractional or too large for 32 bits, is dropped by itself and the speaker's other styles stay; 0
// is a valid id. The control character escaped in the second speaker's name is removed.
TEST(EngineVoicesTest, ListsEachStyleOfEachSpeakerInTheEnginesOrder) {
  const auto voices = ParseEngineVoices(
      R"([{"name":"四国めたん","speaker_uuid":"x","styles":[{"name":"ノーマル","id":2},{"name":"あまあま","id":0}]},)"
      R"({"name":"ずんだ\u0007もん","styles":[{"name":"ノーマル","id":3,"type":"talk"},{"name":"no id"},)"
      R"({"name":"big","id":99999999999},{"name":"neg","id":-1},{"name":"float","id":1.5}]}])");
  // An ASSERT, not an EXPECT: the lines below dereference the optional, which is undefined when it
  // is empty.
  ASSERT_TRUE(voices.has_value());
  EXPECT_EQ(*voices, (std::vector<EngineVoiceEntry>{{u"四国めたん", u"ノーマル", 2},
                                                     {u"四国めたん", u"あまあま", 0},
                                                     {u"ずんだもん", u"ノーマル", 3}}));
  EXPECT_EQ(VoiceLabel((*voices)[0]), u"四国めたん（ノーマル）");
  // With both names empty the label falls back to the id, so the entry can still be told apart.
  EXPECT_EQ(VoiceLabel(EngineVoiceEntry{{}, {}, 7}), u"ID 7");
}

// A speaker without a list of styles spoils the whole answer, unlike a single bad style, which is
// only skipped. An empty array is a list with no voices, which differs from no list at all.
TEST(EngineVoicesTest, AnythingButAListOfSpeakersIsNoList) {
  for (const char* body : {"", "[{\"name\":", "{}", "[1]", "[{\"name\":\"a\"}]", "[{\"styles\":{}}]", "\"x\""}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(ParseEngineVoices(body).has_value());
  }
  EXPECT_FALSE(ParseEngineVoices(std::string(kMaxEngineSpeakersBytes + 1, ' ')).has_value());
  EXPECT_TRUE(ParseEngineVoices("[]").has_value());
  // A name too long is cut.
  const auto cut = ParseEngineVoices("[{\"name\":\"" + std::string(300, 'a') + "\",\"styles\":[{\"name\":\"s\",\"id\":1}]}]");
  ASSERT_TRUE(cut.has_value());
  // The 300 letters are cut to the limit and the voice is kept, not refused.
  EXPECT_EQ((*cut)[0].speaker.size(), kMaxEngineVoiceName);
}

}  // namespace
}  // namespace tolvesk

// The VOICEVOX-type engine stand-in itself, driven by hand over loopback:
// the speech output's tests and the program's rely on what it answers,
// records and plays.
#include "tests/support/voicevox_stand_in.h"

#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

struct Answer {
  std::string head;
  std::string body;
  // The three digits follow the nine characters of "HTTP/1.1 ". No answer gives 0, which fails a
  // status check instead of throwing.
  int status() const { return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0; }
};

// The target goes out as it is, so callers percent-encode it. Content-Length is sent even for an
// empty body, which tells the other side where the request ends on a connection that stays open.
std::string Request(const std::string& method, const std::string& target, std::uint16_t port,
                    const std::string& body = {}, const std::string& type = {}) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!type.empty()) r += "Content-Type: " + type + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

// Reads exactly one answer, leaving the connection at the start of the next. If the head does not
// come, the Answer is empty; without a length, or with a length of 0, only its body is.
Answer ReadAnswer(WebPeer& peer) {
  Answer answer;
  std::optional<std::string> head = peer.ReadThrough("\r\n\r\n");
  if (!head) return answer;
  answer.head = *head;
  const std::size_t at = head->find("Content-Length: ");
  if (at == std::string::npos) return answer;
  // 16 is the length of "Content-Length: ", so the number starts right behind it.
  const std::size_t n = std::stoul(head->substr(at + 16));
  if (n == 0) return answer;
  if (std::optional<std::string> body = peer.ReadBytes(n)) answer.body = *body;
  return answer;
}

// The bytes pass through unsigned char, or one of 0x80 and above would be sign-extended and spoil
// the higher bits. The caller makes sure that at + 3 is inside the string.
std::uint32_t Le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// The strongest of a few probe frequencies in 16-bit mono samples (Goertzel).
int LoudestOf(const std::string& wav, std::initializer_list<int> frequencies) {
  // The samples start after a 44-byte header and take two bytes each. A shorter string would make
  // the unsigned subtraction wrap, so the size is checked before the call.
  const std::size_t n = (wav.size() - 44) / 2;
  int best = 0;
  // Below any real power, so the first frequency is taken even for pure silence.
  double bestPower = -1;
  for (int f : frequencies) {
    // The angle the probe turns per sample at 24000 samples a second; 400 Hz takes 60 samples for
    // a full turn.
    const double w = 2 * 3.14159265358979 * f / 24000.0;
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::int16_t v;
      std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
      const double s = v + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    // The power follows from the last two states alone, whatever the phase of the tone. It grows
    // with the number of samples, so it is compared only within one recording.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    if (power > bestPower) bestPower = power, best = f;
  }
  return best;
}

TEST(VoicevoxStandInTest, AnswersTheEnginesCallsAndTellsEachSynthesisByItsTone) {
  VoicevoxStandIn engine;
  ASSERT_NE(engine.port(), 0);
  WebPeer peer(engine.port());
  ASSERT_TRUE(peer.connected());

  ASSERT_TRUE(peer.Send(Request("GET", "/version", engine.port())));
  Answer version = ReadAnswer(peer);
  EXPECT_EQ(version.status(), 200);
  EXPECT_EQ(nlohmann::json::parse(version.body).get<std::string>().empty(), false);

  ASSERT_TRUE(peer.Send(Request("GET", "/speakers", engine.port())));
  const nlohmann::json speakers = nlohmann::json::parse(ReadAnswer(peer).body);
  ASSERT_EQ(speakers.size(), 2u);
  EXPECT_EQ(speakers[1]["name"], "ずんだもん");
  EXPECT_EQ(speakers[1]["styles"][0]["name"], "ノーマル");
  EXPECT_EQ(speakers[1]["styles"][0]["id"], 3);

  ASSERT_TRUE(peer.Send(Request("POST", "/initialize_speaker?speaker=3&skip_reinit=true", engine.port())));
  EXPECT_EQ(ReadAnswer(peer).status(), 204);

  std::string tones[2];
  // The first text is percent-encoded UTF-8. The second has a plus sign, which a query string
  // reads as a blank, hence "abc d" further down.
  const char* texts[2] = {"%E3%81%93%E3%82%93%E3%81%AB%E3%81%A1%E3%81%AF", "abc+d"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(peer.Send(Request("POST", std::string("/audio_query?text=") + texts[i] + "&speaker=3", engine.port())));
    nlohmann::json query = nlohmann::json::parse(ReadAnswer(peer).body);
    EXPECT_EQ(query["speedScale"], 1.0);
    // The query goes back with only these two values changed, and the records checked at the end
    // must show them.
    query["speedScale"] = 2.0;
    query["volumeScale"] = 0.5;
    ASSERT_TRUE(peer.Send(Request("POST", "/synthesis?speaker=3", engine.port(), query.dump(), "application/json")));
    const Answer wav = ReadAnswer(peer);
    ASSERT_EQ(wav.status(), 200);
    EXPECT_NE(wav.head.find("Content-Type: audio/wav"), std::string::npos);
    // Stops the test here, because the reads at offsets 24 and 40 need the whole header.
    ASSERT_GE(wav.body.size(), 44u);
    EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(wav.body, 24), 24000u);
    // The length in the header must match the bytes sent: 24000 samples a second at two bytes each
    // for 250 ms make 12000.
    EXPECT_EQ(Le32(wav.body, 40), wav.body.size() - 44);
    // 300 ms at twice the speed, 50 ms of silence on either side.
    EXPECT_EQ(wav.body.size() - 44, 2u * 24000 * (150 + 2 * 50) / 1000);
    tones[i] = wav.body;
  }
  // The tone depends on the number of the synthesis, counted from 1, so a recording tells which
  // request it answers.
  EXPECT_EQ(LoudestOf(tones[0], {400, 550, 700}), VoicevoxStandIn::ToneHz(1));
  EXPECT_EQ(LoudestOf(tones[1], {400, 550, 700}), VoicevoxStandIn::ToneHz(2));

  const std::vector<SynthesisSeen> seen = engine.syntheses();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "こんにちは");
  EXPECT_EQ(seen[1].text, "abc d");
  EXPECT_EQ(seen[1].speaker, 3);
  EXPECT_EQ(seen[1].speedScale, 2.0);
  EXPECT_EQ(seen[1].volumeScale, 0.5);
  EXPECT_EQ(engine.requestsTo("/audio_query").size(), 2u);
  EXPECT_EQ(engine.requestsTo("/audio_query")[0].QueryValue("speaker"), "3");
  EXPECT_TRUE(engine.problems().empty());
}

TEST(VoicevoxStandInTest, RefusesWhatTheEngineRefuses) {
  VoicevoxStandIn engine;
  WebPeer peer(engine.port());
  ASSERT_TRUE(peer.Send(Request("POST", "/audio_query?text=a&speaker=99", engine.port())));
  EXPECT_EQ(ReadAnswer(peer).status(), 422);
  // Goes over the same connection, so a refusal must leave it usable.
  ASSERT_TRUE(peer.Send(Request("POST", "/synthesis?speaker=2", engine.port(), "not json", "application/json")));
  EXPECT_EQ(ReadAnswer(peer).status(), 422);
  // Both refusals are recorded as problems, and the refused synthesis is not listed among the
  // syntheses.
  EXPECT_EQ(engine.problems().size(), 2u);
  EXPECT_TRUE(engine.syntheses().empty());
}

TEST(VoicevoxStandInTest, ModesGiveTheEnginesBadDays) {
  VoicevoxStandIn engine;
  const std::uint16_t port = engine.port();
  // Fetched while the engine still answers normally, for the synthesis under kLyingWav.
  nlohmann::json query;
  {
    WebPeer peer(port);
    ASSERT_TRUE(peer.Send(Request("POST", "/audio_query?text=a&speaker=2", port)));
    query = nlohmann::json::parse(ReadAnswer(peer).body);
  }

  engine.SetMode(EngineMode::kServerError);
  {
    WebPeer peer(port);
    ASSERT_TRUE(peer.Send(Request("GET", "/speakers", port)));
    EXPECT_EQ(ReadAnswer(peer).status(), 500);
  }

  engine.SetMode(EngineMode::kBadJson);
  {
    WebPeer peer(port);
    ASSERT_TRUE(peer.Send(Request("GET", "/speakers", port)));
    // With false as the last argument, parse returns a discarded value for broken JSON instead of
    // throwing.
    EXPECT_TRUE(nlohmann::json::parse(ReadAnswer(peer).body, nullptr, false).is_discarded());
  }

  engine.SetMode(EngineMode::kLyingWav);
  {
    WebPeer peer(port);
    ASSERT_TRUE(peer.Send(Request("POST", "/synthesis?speaker=2", port, query.dump(), "application/json")));
    const Answer wav = ReadAnswer(peer);
    ASSERT_GE(wav.body.size(), 44u);
    // The header promises more sample bytes than follow, while the HTTP length is right, so
    // ReadAnswer still ends.
    EXPECT_GT(Le32(wav.body, 40), wav.body.size() - 44);
  }

  engine.SetMode(EngineMode::kNoAnswer);
  {
    WebPeer peer(port);
    // No answer will come, so this limit is what ends the read below.
    peer.SetReadTimeout(1);
    ASSERT_TRUE(peer.Send(Request("GET", "/version", port)));
    EXPECT_FALSE(peer.ReadThrough("\r\n\r\n").has_value());
    // The request is recorded although it gets no answer.
    EXPECT_EQ(engine.requestsTo("/version").size(), 1u);
  }

  engine.SetMode(EngineMode::kDown);
  EXPECT_FALSE(WebPeer(port).connected());

  engine.SetMode(EngineMode::kNormal);
  // The same port number works again after kDown, so a client can reconnect without learning a new
  // address.
  WebPeer again(port);
  ASSERT_TRUE(again.connected());
  ASSERT_TRUE(again.Send(Request("GET", "/version", port)));
  EXPECT_EQ(ReadAnswer(again).status(), 200);
}

}  // namespace
}  // namespace tolvesk

// The voices of a VOICEVOX-type engine, as its GET /speakers lists them:
// speakers, each with styles, a style's id being the `speaker` parameter of
// every other request. What the engine sends is read as untrusted: bounded
// in size and count, every field checked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvesk {

// One voice: a style of a speaker.
struct EngineVoiceEntry {
  std::u16string speaker;  // "四国めたん"
  std::u16string style;    // "ノーマル"
  int id = -1;
  friend bool operator==(const EngineVoiceEntry&, const EngineVoiceEntry&) = default;
};

// The most of /speakers' answer that is read (an engine with every model
// installed lists a few hundred styles in well under this).
inline constexpr std::size_t kMaxEngineSpeakersBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxEngineVoices = 2000;
// Longer names are cut to this many code units.
inline constexpr std::size_t kMaxEngineVoiceName = 100;

// The voices in the order the engine lists them; nothing when the answer is
// no such list (not JSON, not an array of speakers with styles). Styles
// without a whole-number id are skipped; a speaker's or style's name is
// plain text, its control characters left out.
std::optional<std::vector<EngineVoiceEntry>> ParseEngineVoices(std::string_view body);

// "四国めたん（ノーマル）"; a voice the list does not know: "ID 7".
std::u16string VoiceLabel(const EngineVoiceEntry& voice);

}  // namespace tolvesk

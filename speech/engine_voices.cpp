/*
 * Turns an engine's JSON list of speakers into a flat list of voices, one per style, and makes the
 * label a voice is shown under. ParseEngineVoices walks speakers and their styles, passing names
 * through PlainName.
 */
#include "speech/engine_voices.h"

#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace tolvesk {
namespace {

std::u16string PlainName(const nlohmann::json& value) {
  // A missing name arrives as JSON null and gives an empty name; the voice is still listed.
  if (!value.is_string()) return {};
  std::u16string name;
  for (char16_t c : Utf8ToUtf16(value.get_ref<const std::string&>())) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) continue;
    if (name.size() >= kMaxEngineVoiceName) break;
    name.push_back(c);
  }
  return name;
}

}  // namespace

std::optional<std::vector<EngineVoiceEntry>> ParseEngineVoices(std::string_view body) {
  if (body.size() > kMaxEngineSpeakersBytes) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, tested next.
  const nlohmann::json list = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;
  std::vector<EngineVoiceEntry> voices;
  for (const nlohmann::json& speaker : list) {
    // A malformed speaker rejects the whole answer, while a malformed style below is just skipped.
    if (!speaker.is_object()) return std::nullopt;
    const auto styles = speaker.find("styles");
    if (styles == speaker.end() || !styles->is_array()) return std::nullopt;
    const std::u16string name = PlainName(speaker.value("name", nlohmann::json()));
    for (const nlohmann::json& style : *styles) {
      if (!style.is_object()) continue;
      const auto id = style.find("id");
      if (id == style.end() || !id->is_number_integer()) continue;
      const long long value = id->get<long long>();
      // Keeps the cast to int below from changing the id.
      if (value < 0 || value > 0x7FFFFFFF) continue;
      // Past the limit, the voices gathered so far are returned as a success.
      if (voices.size() >= kMaxEngineVoices) return voices;
      voices.push_back({name, PlainName(style.value("name", nlohmann::json())), static_cast<int>(value)});
    }
  }
  return voices;
}

std::u16string VoiceLabel(const EngineVoiceEntry& voice) {
  if (voice.speaker.empty() && voice.style.empty()) return u"ID " + Utf8ToUtf16(std::to_string(voice.id));
  return voice.speaker + u"（" + voice.style + u"）";
}

}  // namespace tolvesk

// "tolvesk.ini": how Tolvesk speaks (the output chosen, its voices, speed,
// volume and queue), kept beside tolvesk2.cfg as UTF-8 text with one
// [speech] section. tolvesk2.cfg keeps its own format untouched.
//
//   [speech]
//   output=openjtalk
//   voicevox_url=http://127.0.0.1:50021
//   voicevox_speaker_system=2
//   ...
//
// The file may be edited by hand, so it is read as untrusted: bounded, and
// a value that is missing or bad reads as its default. A save changes only
// the known keys of the [speech] section: other keys, other sections,
// comments, blank lines and the line ends stay as they were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "settings/speech_form.h"  // the ranges the values take
#include "state/speech_settings.h"

namespace tolvesk {

inline constexpr const char* kSpeechIniFileName = "tolvesk.ini";

// The most of the file that is read; a save refuses to rewrite a larger
// file rather than lose what lies past it.
constexpr std::size_t kMaxSpeechIniBytes = 256 * 1024;
// A value longer than this (an address, a path) reads as its default.
constexpr std::size_t kMaxSpeechIniValueBytes = 4096;

// The file in the folder of the configuration file at `configPath`.
std::string SpeechIniPathBeside(const std::string& configPath);

// The settings the file's bytes give, each key missing or bad read as in
// `defaults`.
SpeechSettings ParseSpeechIni(std::string_view bytes, const SpeechSettings& defaults);

// The file's settings. False when there is no file, it is no plain file
// or cannot be read: `settings` is then `defaults` (the program's choice
// for a first start).
bool LoadSpeechIni(const std::string& path, const SpeechSettings& defaults, SpeechSettings& settings);

// The file's new bytes: `old` (empty when there is none) with the known
// keys of its [speech] section set to `settings`; keys it lacks are added
// at the end of that section, and a file without one gets it at its end.
std::string UpdateSpeechIni(std::string_view old, const SpeechSettings& settings);

// Rewrites the file with `settings`, as the configuration file is written:
// a temporary file beside it and one rename (never a half-written file),
// its permission bits kept, a symbolic link followed. False when nothing
// was written (also for a file past kMaxSpeechIniBytes, left as it is).
bool SaveSpeechIni(const std::string& path, const SpeechSettings& settings);

// The output's name in the file.
const char* SpeechOutputName(SpeechOutputKind kind);

// The settings of a first start, with no tolvesk.ini: on Windows the speech
// server; elsewhere Open JTalk when it is installed (IsOpenJTalkInstalled),
// so that a fresh install reads the chat aloud with no other program, and
// the speech server when it is not.
SpeechSettings PlatformSpeechDefaults(bool openJTalkInstalled);

}  // namespace tolvesk

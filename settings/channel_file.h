// "tolvesk-channel.txt": the FC2ライブ channel Tolvesk reads by itself, kept
// beside tolvesk2.cfg as one line of UTF-8, exactly as the user typed it
// into the settings. tolvesk2.cfg keeps its own format untouched; the
// channel lives in a file of its own so that files users keep still load
// byte for byte.
#pragma once

#include <string>

namespace tolvesk {

inline constexpr const char* kChannelFileName = "tolvesk-channel.txt";

// What the settings dialog answers when OK finds a text that is no channel.
inline constexpr char16_t kChannelRefusedText[] =
    u"FC2ライブのチャンネルとして読めません。\n"
    u"チャンネルのページのアドレス（https://live.fc2.com/<番号>/）か、"
    u"チャンネルの番号を入れてください。空にするとチャンネルは読みません。";
inline constexpr char16_t kChannelRefusedCaption[] = u"設定";

// The channel file in the folder of the configuration file at `configPath`.
std::string ChannelFilePathBeside(const std::string& configPath);

// The channel id (digits) in what the user typed, blanks around it
// ignored; empty when the text names no channel (an empty text included).
std::string ChannelIdOf(const std::u16string& typed);

// An empty (or blank) text, which reads no channel, or one that names a
// channel.
bool IsChannelTextAccepted(const std::u16string& typed);

// The file's first line, without the line break (and without a byte-order
// mark an editor may have put in front). Empty when there is no file or it
// is no plain file.
std::u16string LoadChannelText(const std::string& path);

// Replaces the file whole with `text` and a line break, as the
// configuration file is replaced: a temporary file beside it, then one
// rename, never a half-written file; a symbolic link keeps working. A text
// with a line break in it keeps its first line only. False when nothing was
// written.
bool SaveChannelText(const std::string& path, const std::u16string& text);

}  // namespace tolvesk

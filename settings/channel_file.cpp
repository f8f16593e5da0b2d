#include "settings/channel_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "channel/channel_reader.h"
#include "platform/replace_file.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

// Far more than any page address; a larger file is read only this far.
constexpr std::size_t kMaxChannelFileBytes = 64 * 1024;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u3000'; }

std::u16string_view FirstLine(std::u16string_view text) {
  const std::size_t end = text.find_first_of(u"\r\n");
  return end == std::u16string_view::npos ? text : text.substr(0, end);
}

}  // namespace

std::string ChannelFilePathBeside(const std::string& configPath) {
  const std::filesystem::path folder = std::filesystem::path(configPath).parent_path();
  return folder.empty() ? std::string(kChannelFileName) : (folder / kChannelFileName).string();
}

// A page address pasted from a browser often brings a blank with it: the
// channel text's parser leaves the blanks around it aside.
std::string ChannelIdOf(const std::u16string& typed) { return ParseChannelText(typed); }

bool IsChannelTextAccepted(const std::u16string& typed) {
  return std::all_of(typed.begin(), typed.end(), IsBlank) || !ChannelIdOf(typed).empty();
}

std::u16string LoadChannelText(const std::string& path) {
  std::FILE* f = OpenPlainFileForReading(path);
  if (f == nullptr) return {};
  std::string bytes(kMaxChannelFileBytes, '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return {};
  bytes.resize(got);
  std::string_view utf8 = bytes;
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  return std::u16string(FirstLine(Utf8ToUtf16(utf8)));
}

bool SaveChannelText(const std::string& path, const std::u16string& text) {
  std::string utf8 = Utf16ToUtf8(FirstLine(text));
  utf8 += '\n';
  const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
  // The same care as the configuration file's save.
  const std::string target = ResolveFileLink(path);
  RemoveLeftoverReplacements(target);
  FileReplacement replacement(target);
  return replacement.IsOpen() ? replacement.Commit(data, utf8.size()) : WriteFileInPlace(target, data, utf8.size());
}

}  // namespace tolvesk

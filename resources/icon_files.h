// Icon 128 as files: PNG images for the desktop's icon theme and a Windows
// icon file for the Windows build's resources. Standard library only, so the
// icon exporter can be built with the host compiler in a cross build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/icon.h"

namespace tolvesk {

// The sizes installed into the icon theme (hicolor/<n>x<n>/apps).
inline constexpr int kThemeIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// The images of the Windows icon file, smallest first.
inline constexpr int kWindowsIconSizes[] = {16, 24, 32, 48, 256};

// CRC-32 as PNG and zlib define it; pass the previous result to go on over
// more data.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous = 0);
// Adler-32, the zlib stream's checksum.
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size);

// A truecolour PNG with alpha, 8 bits a channel, no interlace. The image data
// is a zlib stream of stored (uncompressed) blocks: any PNG reader takes it,
// and it needs no compression library.
std::vector<std::uint8_t> EncodePng(const IconImage& image);

// A Windows icon file with one 32-bit bitmap entry per image (alpha in the
// colour bits, plus the 1-bit mask older readers use), in the given order.
// Each image is square, 1 to 256 pixels.
std::vector<std::uint8_t> EncodeIco(const std::vector<IconImage>& images);

// The file names the exporter writes into its folder.
std::string ThemeIconFileName(int size);  // "tolvesk-<n>.png"
inline constexpr const char* kWindowsIconFileName = "tolvesk.ico";

// Draws icon 128 at every theme size and writes the PNG files and the Windows
// icon file into `folder` (which must exist). On failure `error` names the
// file and the result is false.
bool WriteIconFiles(const std::string& folder, std::string& error);

}  // namespace tolvesk

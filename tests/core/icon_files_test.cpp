// Icon 128 at every size, and the files made from it: the PNG images of the
// icon theme and the Windows icon file, read back byte by byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resources/icon_drawing.h"
#include "resources/icon_files.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;

// Checks the main icon twice over, first as pixels in memory and then as the files written from
// it. The drawing is compared with a character map at 32 pixels and by its pattern of colour runs
// at other sizes. The file tests write into a fresh folder, read the bytes back and compare them
// with a new drawing of the same size, so a fault in the drawing itself shows up only in the
// drawing tests. PNG data goes through a small decoder kept here, while the Windows icon is walked
// in place by offset. Pixels are ARGB words throughout, with a fully transparent one expected to
// be exactly 0.
constexpr std::uint32_t kBubble = 0xFFF080FF, kOutline = 0xFF5A2A78, kBars = 0xFF3A1A50;

// The window's 32 x 32 icon as it has always looked: '.' transparent,
// 'o' bubble, '#' outline, '|' sound bars.
const char* const kWindowIcon[32] = {
    "................................", "................................", "................................",
    "......###################.......", "....##ooooooooooooooooooo##.....", "...#ooooooooooooooooooooooo#....",
    "...#ooooooooooooooo|||ooooo#....", "..#oooooooooooooooo|||oooooo#...", "..#oooooooooooooooo|||oooooo#...",
    "..#oooooooooooooooo|||oooooo#...", "..#ooooooooooo|||oo|||oooooo#...", "..#ooooooooooo|||oo|||oooooo#...",
    "..#ooooooooooo|||oo|||oooooo#...", "..#ooooooooooo|||oo|||oooooo#...", "..#oooooo|||oo|||oo|||oooooo#...",
    "..#oooooo|||oo|||oo|||oooooo#...", "..#oooooo|||oo|||oo|||oooooo#...", "..#oooooo|||oo|||oo|||oooooo#...",
    "...#ooooo|||oo|||oo|||ooooo#....", "...#ooooooooooooooooooooooo#....", "....##ooooooooooooooooooo##.....",
    "......###################.......", ".......#oooooo#.................", ".......#ooooo#..................",
    ".......#oooo#...................", ".......#ooo#....................", ".......#oo#.....................",
    ".......#o#......................", ".......##.......................", "................................",
    "................................", "................................",
};

// PNG chunk fields and the Adler-32 are stored high byte first. Reading through at() makes an
// offset past the end throw, which fails the test instead of reading stray memory.
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}
// The Windows icon file and the lengths of stored deflate blocks have their low byte first, so
// bytes 01 02 read as 0x0201.
std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | (std::uint32_t{b.at(at + 1)} << 8);
}
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

// Reads a PNG of the form EncodePng writes (RGBA, 8 bits, stored blocks),
// checking every chunk's CRC and the zlib stream's framing and Adler-32.
// Fails the test and returns an empty image on any fault.
IconImage DecodeStoredPng(const std::vector<std::uint8_t>& png) {
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  IconImage image;
  if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return {};
  }
  std::vector<std::uint8_t> zlib;
  std::vector<std::string> order;
  std::size_t at = 8;
  // A chunk takes 12 bytes besides its data: four each for length, type and CRC. A chunk that
  // claims more than is left ends the loop early, and the position check after the loop then
  // fails.
  while (at + 12 <= png.size()) {
    const std::uint32_t length = Be32(png, at);
    if (at + 12 + length > png.size()) break;
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    // The CRC covers the type and the data but not the length field, hence the start at 4 and the
    // 4 extra bytes.
    EXPECT_EQ(Be32(png, at + 8 + length), Crc32(png.data() + at + 4, length + 4)) << "CRC of " << type;
    const std::uint8_t* data = png.data() + at + 8;
    if (type == "IHDR") {
      EXPECT_EQ(length, 13u);
      const std::vector<std::uint8_t> h(data, data + 13);
      image.width = static_cast<int>(Be32(h, 0));
      image.height = static_cast<int>(Be32(h, 4));
      // The five bytes after the size are bit depth 8, colour type 6 (RGBA), then compression,
      // filter and interlace methods, all 0. The unpacking below holds for this layout only.
      EXPECT_EQ(std::vector<std::uint8_t>(h.begin() + 8, h.end()), (std::vector<std::uint8_t>{8, 6, 0, 0, 0}));
    } else if (type == "IDAT") {
      zlib.insert(zlib.end(), data, data + length);
    }
    order.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
  EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // Six bytes are the least a zlib stream needs around its blocks: a two-byte header and the
  // four-byte Adler-32.
  if (zlib.size() < 6 || image.width <= 0) {
    ADD_FAILURE() << "no image data";
    return {};
  }
  EXPECT_EQ(zlib[0] & 0x0F, 8) << "deflate";
  // The two header bytes, read as one big-endian number, must be a multiple of 31. For example
  // 0x78 0x01 is 30721, which is 31 x 991.
  EXPECT_EQ((zlib[0] * 256 + zlib[1]) % 31, 0) << "zlib header check bits";
  std::vector<std::uint8_t> raw;
  std::size_t z = 2;
  bool last = false;
  // Each stored block has a five-byte header: a flag byte, the length and the length's complement.
  // Stored data is whole bytes, so the next header starts right after it. A 256-pixel image has
  // 256 x 1025 = 262400 raw bytes, more than four blocks of 65535 can hold, so it takes at least
  // five turns.
  while (!last && z + 5 <= zlib.size()) {
    EXPECT_EQ(zlib[z] & 0x06, 0) << "a stored block";
    last = (zlib[z] & 1) != 0;
    const std::uint32_t len = Le16(zlib, z + 1), nlen = Le16(zlib, z + 3);
    EXPECT_EQ(len ^ 0xFFFF, nlen);
    z += 5;
    if (z + len > zlib.size()) break;
    raw.insert(raw.end(), zlib.begin() + static_cast<std::ptrdiff_t>(z), zlib.begin() + static_cast<std::ptrdiff_t>(z + len));
    z += len;
  }
  EXPECT_TRUE(last) << "no final block";
  EXPECT_EQ(z + 4, zlib.size());
  // The Adler-32 is taken over the unpacked bytes, not the stream, so it also catches blocks
  // joined wrongly.
  EXPECT_EQ(Be32(zlib, z), Adler32(raw.data(), raw.size()));
  const auto w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  // Each row is one filter byte and four bytes per pixel. The exact size is required here because
  // the loops below index the data without bounds checks.
  if (raw.size() != h * (1 + 4 * w)) {
    ADD_FAILURE() << "image data of " << raw.size() << " bytes";
    return {};
  }
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = raw.data() + y * (1 + 4 * w);
    EXPECT_EQ(row[0], 0) << "filter of row " << y;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + 1 + 4 * x;
      // The file has the bytes as R, G, B, A; they are repacked with alpha on top to compare
      // directly with a drawn image.
      image.argb.push_back((std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  return image;
}

// A file that cannot be opened gives an empty vector, which the callers' first checks on signature
// or size turn into a failure.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test, removed afterwards.
class IconFilesTest : public ::testing::Test {
 protected:
  // The test's name keeps the folders of different tests apart, and anything left there by an
  // interrupted run is removed first.
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    dir = fs::temp_directory_path() /
          ("tolvesk_icons_" + name + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a failed clean-up does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

TEST(IconChecksums, MatchTheKnownValues) {
  const std::string digits = "123456789";
  const auto* d = reinterpret_cast<const std::uint8_t*>(digits.data());
  EXPECT_EQ(Crc32(d, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(d + 4, 5, Crc32(d, 4)), 0xCBF43926u) << "a CRC continued over a second piece";
  EXPECT_EQ(Crc32(d, 0), 0u);
  const std::string word = "Wikipedia";
  EXPECT_EQ(Adler32(reinterpret_cast<const std::uint8_t*>(word.data()), word.size()), 0x11E60398u);
  // 5552 bytes of 0xFF are where a sum kept without its modulus would go
  // past 32 bits.
  const std::vector<std::uint8_t> ones(6000, 0xFF);
  // The low sum is 1 + 6000 x 255 = 1530001, which leaves 0x59EA modulo 65521. The high sum is
  // 4590771000, already past 32 bits, and leaves 0xA497.
  EXPECT_EQ(Adler32(ones.data(), ones.size()), 0xA49759EAu);
}

TEST(MainIconDrawing, ThirtyTwoPixelsAreTheWindowIcon) {
  const IconImage icon = DrawMainIcon(32);
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.argb.size(), 32u * 32u);
  for (int y = 0; y < 32; ++y) {
    std::string row;
    for (int x = 0; x < 32; ++x) {
      const std::uint32_t c = icon.argb[static_cast<std::size_t>(y * 32 + x)];
      // Any colour outside the four becomes '?', which the map never holds, so a blended edge
      // pixel fails its row.
      row += c == 0 ? '.' : c == kBubble ? 'o' : c == kOutline ? '#' : c == kBars ? '|' : '?';
    }
    EXPECT_EQ(row, kWindowIcon[y]) << "row " << y;
  }
}

TEST(MainIconDrawing, EverySizeHasTheWholeDrawing) {
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const IconImage icon = DrawMainIcon(size);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    ASSERT_EQ(icon.argb.size(), static_cast<std::size_t>(size * size));
    auto at = [&](int x, int y) { return icon.argb[static_cast<std::size_t>(y * size + x)]; };
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(size - 1, size - 1), 0u);
    // Across the middle of the lowest bar row, from the left: transparent,
    // outline, bubble, then the three bars, each a separate run, then
    // bubble, outline, transparent.
    const int y = static_cast<int>(18.5 * size / 32);
    std::string runs;
    for (int x = 0; x < size; ++x) {
      const std::uint32_t c = at(x, y);
      const char k = c == 0 ? '.' : c == kBubble ? 'o' : c == kOutline ? '#' : c == kBars ? '|' : '?';
      // Only a change of colour adds a character, so the expected string is the same at every
      // size, however wide the bars are. Two bars that touch would merge into one run and fail.
      if (runs.empty() || runs.back() != k) runs += k;
    }
    EXPECT_EQ(runs, ".#o|o|o|o#.");
    // The tail: outline at its left edge below the body.
    EXPECT_EQ(at(static_cast<int>(std::lround(7.0 * size / 32)), static_cast<int>(24.5 * size / 32)), kOutline);
  }
}

TEST_F(IconFilesTest, ThemePngsDecodeToTheDrawingAtEverySize) {
  std::string error;
  ASSERT_TRUE(WriteIconFiles(dir.string(), error)) << error;
  for (int size : kThemeIconSizes) {
    SCOPED_TRACE(size);
    const IconImage decoded = DecodeStoredPng(ReadFile(dir / ThemeIconFileName(size)));
    const IconImage drawn = DrawMainIcon(size);
    EXPECT_EQ(decoded.width, size);
    EXPECT_EQ(decoded.height, size);
    EXPECT_TRUE(decoded.argb == drawn.argb);
  }
  // 256 pixels need more than one stored block (65535 bytes at most).
  EXPECT_EQ(DecodeStoredPng(EncodePng(DrawMainIcon(256))).argb, DrawMainIcon(256).argb);
}

TEST_F(IconFilesTest, WindowsIconHasOneWellFormedBitmapPerSize) {
  std::string error;
  ASSERT_TRUE(WriteIconFiles(dir.string(), error)) << error;
  const std::vector<std::uint8_t> ico = ReadFile(dir / kWindowsIconFileName);
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(Le16(ico, 0), 0u);
  EXPECT_EQ(Le16(ico, 2), 1u) << "an icon, not a cursor";
  const std::vector<int> sizes(std::begin(kWindowsIconSizes), std::end(kWindowsIconSizes));
  // The sizes are spelled out, so a change to the list must be made here too.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
  ASSERT_EQ(Le16(ico, 4), sizes.size());
  // Image data starts after the 6-byte header and one 16-byte entry per size, so at 86 for five
  // sizes.
  std::size_t expectedOffset = 6 + 16 * sizes.size();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto size = static_cast<std::uint32_t>(sizes[i]);
    SCOPED_TRACE(size);
    const std::size_t e = 6 + 16 * i;
    // The size fields are single bytes, so 256 is stored as 0.
    EXPECT_EQ(ico.at(e), size == 256 ? 0 : size) << "width";
    EXPECT_EQ(ico.at(e + 1), size == 256 ? 0 : size) << "height";
    EXPECT_EQ(ico.at(e + 2), 0) << "palette";
    EXPECT_EQ(ico.at(e + 3), 0);
    EXPECT_EQ(Le16(ico, e + 4), 1u) << "planes";
    EXPECT_EQ(Le16(ico, e + 6), 32u) << "bits per pixel";
    const std::uint32_t bytes = Le32(ico, e + 8), offset = Le32(ico, e + 12);
    // Mask rows hold one bit per pixel and are padded to four bytes: 16 pixels take 4 bytes, 48
    // take 8. The image of 16 is then 40 + 1024 + 64 = 1128 bytes, and the next one starts at
    // 1214.
    const std::uint32_t maskRow = (size + 31) / 32 * 4;
    EXPECT_EQ(bytes, 40 + size * size * 4 + maskRow * size);
    ASSERT_EQ(offset, expectedOffset) << "entries follow one another";
    ASSERT_LE(offset + bytes, ico.size());
    expectedOffset += bytes;
    // BITMAPINFOHEADER: the height counts colour bits and mask together.
    EXPECT_EQ(Le32(ico, offset), 40u);
    EXPECT_EQ(Le32(ico, offset + 4), size);
    EXPECT_EQ(Le32(ico, offset + 8), size * 2);
    EXPECT_EQ(Le16(ico, offset + 12), 1u);
    EXPECT_EQ(Le16(ico, offset + 14), 32u);
    EXPECT_EQ(Le32(ico, offset + 16), 0u) << "uncompressed";
    EXPECT_EQ(Le32(ico, offset + 20), size * size * 4 + maskRow * size);
    // Colour rows from the bottom as BGRA, then the mask rows from the
    // bottom, a set bit for each transparent pixel.
    const IconImage drawn = DrawMainIcon(static_cast<int>(size));
    // Mismatches are counted and checked once, since a wrong image of 256 could otherwise report
    // tens of thousands of failures.
    std::size_t mismatches = 0;
    const std::size_t colours = offset + 40, mask = colours + size * size * 4;
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::uint32_t want = drawn.argb[y * size + x];
        const std::size_t row = size - 1 - y;
        // The bytes B, G, R, A read low byte first already form the ARGB word, so no repacking is
        // needed.
        if (Le32(ico, colours + (row * size + x) * 4) != want) ++mismatches;
        // The leftmost pixel is the highest bit of its byte: x = 10 is bit 0x20 of the row's
        // second byte.
        const bool transparent = (ico.at(mask + row * maskRow + x / 8) & (0x80 >> (x % 8))) != 0;
        if (transparent != ((want >> 24) == 0)) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
  EXPECT_EQ(expectedOffset, ico.size()) << "nothing after the last entry";
}

TEST_F(IconFilesTest, AMissingFolderIsReportedByFileName) {
  std::string error;
  // The folder was emptied during set-up, so "absent" does not exist, and the writer must fail
  // without creating it.
  EXPECT_FALSE(WriteIconFiles((dir / "absent").string(), error));
  EXPECT_NE(error.find("absent/tolvesk-16.png"), std::string::npos) << error;
}

}  // namespace
}  // namespace tolvesk

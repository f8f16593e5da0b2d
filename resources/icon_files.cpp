/*
 * Encodes drawn icons as PNG and ICO bytes and writes them to a folder. WriteIconFiles draws each
 * size, passes it to EncodePng for a file of its own, then gathers the Windows sizes into a single
 * EncodeIco file. Both encoders build the whole file in memory with the byte-order helpers, so
 * WriteFile has one block to write. PNG numbers go high byte first and ICO numbers low byte first,
 * so the helpers must not be mixed up.
 */
#include "resources/icon_files.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "resources/icon_drawing.h"

namespace tolvesk {

namespace {

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Writes the low 16 bits; anything above them is dropped.
void PutLittleEndian16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// One PNG chunk: length, type, data, and the CRC over type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
  // The length covers the data alone, without type or CRC.
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  // Kept as an index, because the inserts may move the vector's storage and leave a pointer
  // dangling.
  const std::size_t typeAt = out.size();
  // The array's fifth char is the terminating zero, which does not belong to the chunk.
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian32(out, Crc32(out.data() + typeAt, out.size() - typeAt));
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the state is read after it and a late write error
  // counts too. A failed open also ends up as false, since the stream stays in its failed state.
  file.close();
  return static_cast<bool>(file);
}

}  // namespace

// previous is 0 for a new sum, or the result for the bytes before these: the inversion here undoes
// the one at the previous return, so data can be summed in pieces.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous) {
  // Built at the first call and shared by later ones. Each entry is the effect of one byte value
  // pushed through eight single-bit steps.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = ~previous;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kBase = 65521;
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Reducing at each byte keeps both sums below 65521, so they cannot overflow and fit the two
    // 16-bit halves of the result. The single byte 97 gives a = b = 98, or 0x00620062.
    a = (a + data[i]) % kBase;
    b = (b + a) % kBase;
  }
  return (b << 16) | a;
}

// The pixels are stored uncompressed, which needs no compression library and makes the file
// slightly larger than its raw data. image.argb must hold width * height pixels, row by row from
// the top.
std::vector<std::uint8_t> EncodePng(const IconImage& image) {
  const auto width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
  // The filtered image: each row is filter type 0 (none) and RGBA pixels.
  std::vector<std::uint8_t> raw;
  raw.reserve(height * (1 + width * 4));
  for (std::size_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t argb = image.argb[y * width + x];
      // Moves alpha from the front to the end: 0xFFF080FF is written as F0 80 FF FF.
      raw.push_back(static_cast<std::uint8_t>(argb >> 16));
      raw.push_back(static_cast<std::uint8_t>(argb >> 8));
      raw.push_back(static_cast<std::uint8_t>(argb));
      raw.push_back(static_cast<std::uint8_t>(argb >> 24));
    }
  }
  // The zlib stream: header (deflate, 32K window, no dictionary, check bits
  // so that the header is a multiple of 31), stored blocks of at most 65535
  // bytes, the last one marked final, then Adler-32 of the raw data.
  std::vector<std::uint8_t> zlib = {0x78, 0x01};
  std::size_t at = 0;
  // The body runs at least once, so even empty data gets its final block. A 256 x 256 image has
  // 256 * 1025 = 262400 raw bytes and takes five blocks, the last of 260.
  do {
    const std::size_t length = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + length == raw.size();
    // The lowest bit marks the last block and the two type bits above it are 0 for stored. The
    // rest of the byte is filler, since a stored block's length starts on a byte boundary.
    zlib.push_back(last ? 1 : 0);
    PutLittleEndian16(zlib, static_cast<std::uint32_t>(length));
    // The length is repeated with its bits inverted, as a check for the reader.
    PutLittleEndian16(zlib, static_cast<std::uint32_t>(~length & 0xFFFF));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < raw.size());
  PutBigEndian32(zlib, Adler32(raw.data(), raw.size()));

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, static_cast<std::uint32_t>(width));
  PutBigEndian32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  return png;
}

std::vector<std::uint8_t> EncodeIco(const std::vector<IconImage>& images) {
  // Each entry: a BITMAPINFOHEADER whose height counts colour bits and mask
  // together, the colour bits as BGRA rows from the bottom, then the mask,
  // 1 bit a pixel (1 = transparent), each row padded to 32 bits.
  std::vector<std::vector<std::uint8_t>> entries;
  for (const IconImage& image : images) {
    // The width serves for both directions, so the images must be square.
    const auto size = static_cast<std::uint32_t>(image.width);
    // Rounds up to whole 32-bit groups: 48 pixels need 6 bytes, but the row takes 79 / 32 * 4 = 8.
    const std::uint32_t maskRow = (size + 31) / 32 * 4;
    std::vector<std::uint8_t> e;
    PutLittleEndian32(e, 40);
    PutLittleEndian32(e, size);
    PutLittleEndian32(e, size * 2);
    PutLittleEndian16(e, 1);   // planes
    PutLittleEndian16(e, 32);  // bits per pixel
    PutLittleEndian32(e, 0);   // uncompressed
    PutLittleEndian32(e, size * size * 4 + maskRow * size);
    for (int i = 0; i < 4; ++i) PutLittleEndian32(e, 0);  // resolution and palette: unused
    // The test comes before the decrement, so row runs from size - 1 down to 0 without wrapping
    // inside the loop. Writing ARGB low byte first gives the BGRA order.
    for (std::uint32_t row = size; row-- > 0;) {
      for (std::uint32_t x = 0; x < size; ++x) PutLittleEndian32(e, image.argb[row * size + x]);
    }
    for (std::uint32_t row = size; row-- > 0;) {
      std::vector<std::uint8_t> bits(maskRow, 0);
      for (std::uint32_t x = 0; x < size; ++x) {
        // Only fully transparent pixels are masked; partial alpha stays in the colour bits. The
        // leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        if ((image.argb[row * size + x] >> 24) == 0) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      e.insert(e.end(), bits.begin(), bits.end());
    }
    entries.push_back(std::move(e));
  }
  std::vector<std::uint8_t> ico;
  PutLittleEndian16(ico, 0);  // reserved
  PutLittleEndian16(ico, 1);  // an icon (2 would be a cursor)
  PutLittleEndian16(ico, static_cast<std::uint32_t>(images.size()));
  // The image data starts after the 6-byte header and 16 bytes for each directory entry; with
  // three images the first one is at 54.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = images[i].width;
    ico.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));  // 0 stands for 256
    ico.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    ico.push_back(0);  // no palette
    ico.push_back(0);  // reserved
    PutLittleEndian16(ico, 1);
    PutLittleEndian16(ico, 32);
    PutLittleEndian32(ico, static_cast<std::uint32_t>(entries[i].size()));
    PutLittleEndian32(ico, offset);
    // The offsets add up in the order of entries, so the data below must be appended in that same
    // order.
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const auto& e : entries) ico.insert(ico.end(), e.begin(), e.end());
  return ico;
}

std::string ThemeIconFileName(int size) { return "tolvesk-" + std::to_string(size) + ".png"; }

// Stops at the first file that cannot be written and leaves the earlier ones in place; error is
// set only then. The folder must already exist, and an empty name means the current directory.
bool WriteIconFiles(const std::string& folder, std::string& error) {
  const std::string prefix = folder.empty() ? std::string() : folder + "/";
  for (int size : kThemeIconSizes) {
    const std::string path = prefix + ThemeIconFileName(size);
    if (!WriteFile(path, EncodePng(DrawMainIcon(size)))) {
      error = "cannot write " + path;
      return false;
    }
  }
  std::vector<IconImage> images;
  for (int size : kWindowsIconSizes) images.push_back(DrawMainIcon(size));
  const std::string path = prefix + kWindowsIconFileName;
  if (!WriteFile(path, EncodeIco(images))) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace tolvesk

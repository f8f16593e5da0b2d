// The icon files read by Qt's own image readers, an independent check of
// the PNG and Windows icon encoders: they show exactly the window's icon.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include "platform/icon.h"
#include "resources/icon_drawing.h"
#include "resources/icon_files.h"
#include "resources/templates.h"

namespace tolvesk {
namespace {

// Each test turns drawn icons into file bytes, lets Qt decode them and counts the pixels that come
// back different, with zero as the passing count. The vector from an encoder goes through Bytes
// into the QByteArray Qt reads, and Differences sets the decoded image against the same drawing.
// PNG files are decoded one by one, while the Windows icon is a single file whose images are
// visited in turn.
QByteArray Bytes(const std::vector<std::uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Pixels of `image` that differ from `icon`, -1 when the sizes differ.
int Differences(const QImage& read, const IconImage& icon) {
  // QImage::pixel returns an unpremultiplied 0xAARRGGBB value, so the conversion brings whatever
  // format the reader chose to 8-bit channels with alpha first.
  const QImage image = read.convertToFormat(QImage::Format_ARGB32);
  if (image.width() != icon.width || image.height() != icon.height) return -1;
  int n = 0;
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      // Rows lie end to end without padding: in a 32-pixel icon, pixel (3, 2) is argb[67].
      if (image.pixel(x, y) != icon.argb[static_cast<std::size_t>(y * icon.width + x)]) ++n;
    }
  }
  return n;
}

TEST(IconFilesGui, QtReadsThePngAsTheWindowIcon) {
  QImage image;
  ASSERT_TRUE(image.loadFromData(Bytes(EncodePng(MainIcon())), "PNG"));
  EXPECT_EQ(Differences(image, MainIcon()), 0);
  for (int size : kThemeIconSizes) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(image.loadFromData(Bytes(EncodePng(DrawMainIcon(size))), "PNG"));
    EXPECT_EQ(Differences(image, DrawMainIcon(size)), 0);
  }
}

TEST(IconFilesGui, QtReadsEveryImageOfTheWindowsIcon) {
  std::vector<IconImage> images;
  for (int size : kWindowsIconSizes) images.push_back(DrawMainIcon(size));
  QByteArray bytes = Bytes(EncodeIco(images));
  QBuffer buffer(&bytes);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  QImageReader reader(&buffer, "ico");
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  ASSERT_EQ(reader.imageCount(), static_cast<int>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(images[i].width);
    ASSERT_TRUE(reader.jumpToImage(static_cast<int>(i)));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(Differences(image, images[i]), 0);
  }
  // This relies on the third entry of kWindowsIconSizes being 32.
  EXPECT_EQ(images[2].argb, MainIcon().argb) << "the 32-pixel image is the window icon";
}

}  // namespace
}  // namespace tolvesk

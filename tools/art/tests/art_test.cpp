// The window's pictures: the committed PNGs are exactly what quorvale-art draws, each has the
// size and transparency the window expects, and each SVG loads at its size with whole-pixel
// shapes only. The program's icon is a well-formed ICO file that quorvale-art draws again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace {

// Both ART_IMAGES_DIR and the other ART_ macros must expand to string literals, since
// QStringLiteral accepts nothing else.
const QString kImages = QStringLiteral(ART_IMAGES_DIR);

enum class Cover {
  kWhole,  // every pixel opaque
  kCutOut  // stands on a transparent background: the four corners are clear
};

struct Png {
  const char* name;
  QSize size;
  Cover cover;
};

// The number of rows is also the number of PNGs the program has to draw, so a new picture needs a
// row here or the redraw test stops at its count check.
const Png kPngs[] = {
    {"background.png", {1672, 941}, Cover::kWhole},
    {"avatar.png", {292, 260}, Cover::kCutOut},
    {"gear.png", {98, 95}, Cover::kCutOut},
    {"panel_frame.png", {1644, 957}, Cover::kCutOut},
    {"emblem.png", {531, 422}, Cover::kCutOut},
    {"grass_block.png", {292, 323}, Cover::kCutOut},
    {"satchel.png", {360, 379}, Cover::kCutOut},
    {"cat.png", {506, 547}, Cover::kCutOut},
    {"horseshoe.png", {270, 253}, Cover::kCutOut},
    {"signal_3.png", {63, 54}, Cover::kCutOut},
    {"play_texture.png", {3840, 1080}, Cover::kWhole},
};

struct Svg {
  const char* name;
  QSize size;
};

// These are only loaded and rendered by the tests; the redraw test lists *.png and never looks at
// them.
const Svg kSvgs[] = {
    {"signal_2.svg", {64, 64}},       {"signal_1.svg", {64, 64}}, {"signal_none.svg", {64, 64}},
    {"signin_frame.svg", {940, 608}}, {"telegram.svg", {96, 96}}, {"discord.svg", {96, 96}},
};

// Gives every picture the same unpremultiplied 32-bit layout, so rows can be read as QRgb and
// compared directly. A file that does not load stays a null image through the conversion, which
// callers test with isNull.
QImage decoded(const QString& path) { return QImage(path).convertToFormat(QImage::Format_ARGB32); }

std::string text(const QString& value) { return value.toStdString(); }

// Each pixel falls in exactly one bucket, so the three add up to width times height.
struct AlphaCount {
  long clear = 0;
  long partial = 0;
  long opaque = 0;
};

// The image must be in a 32-bit ARGB format, because each scan line is read as an array of QRgb.
AlphaCount count_alpha(const QImage& image) {
  AlphaCount count;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      if (alpha == 0) {
        ++count.clear;
      } else if (alpha == 255) {
        ++count.opaque;
      } else {
        ++count.partial;
      }
    }
  }
  return count;
}

// The opaque pixels' bounding box.
QRect opaque_box(const QImage& image) {
  // Starts null, and uniting a null rectangle with a pixel gives that pixel. An image with nothing
  // drawn therefore returns an empty box, which callers must check before using its edges.
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Any alpha above 0 counts, so a half-transparent pixel widens the box too.
      if (qAlpha(image.pixel(x, y)) != 0) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// Runs the program into a temporary folder and compares its output with the committed folder,
// first by file names and then pixel by pixel. Decoded pixels are compared rather than file bytes,
// so a different PNG compression does not matter.
TEST(ArtPictures, ProgramDrawsTheCommittedPicturesAgain) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QProcess program;
  program.start(QStringLiteral(ART_PROGRAM), {folder.path()});
  // The deadline only guards against a hang.
  ASSERT_TRUE(program.waitForFinished(600'000)) << text(program.errorString());
  // Checked before the exit code, which means something only after a normal exit.
  ASSERT_EQ(program.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

  // Both lists are sorted by name, so comparing them as lists compares the two sets of files.
  const QStringList drawn = QDir(folder.path()).entryList({"*.png"}, QDir::Files, QDir::Name);
  const QStringList committed = QDir(kImages).entryList({"*.png"}, QDir::Files, QDir::Name);
  ASSERT_EQ(drawn.size(), static_cast<qsizetype>(std::size(kPngs)));
  EXPECT_EQ(drawn, committed) << "the committed PNGs are not the set the program draws";

  for (const QString& name : drawn) {
    SCOPED_TRACE(text(name));
    const QImage again = decoded(folder.filePath(name));
    const QImage kept = decoded(kImages + "/" + name);
    ASSERT_FALSE(again.isNull());
    ASSERT_FALSE(kept.isNull()) << "not committed or not readable";
    // The loops below index both images with the committed one's width and height, so a size
    // mismatch has to stop the test here.
    ASSERT_EQ(again.size(), kept.size());
    long differing = 0;
    QPoint first;
    for (int y = 0; y < kept.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(again.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(kept.constScanLine(y));
      for (int x = 0; x < kept.width(); ++x) {
        // The whole 32-bit value counts, so a different colour under a fully transparent pixel is
        // a difference too.
        if (a[x] == b[x]) continue;
        // Only the first mismatch in row order is kept for the message; the rest are just counted.
        if (differing++ == 0) first = QPoint(x, y);
      }
    }
    EXPECT_EQ(differing, 0) << "first difference at " << first.x() << ", " << first.y()
                            << ": drawn " << std::hex << again.pixel(first) << ", committed "
                            << kept.pixel(first);
  }
}

TEST(ArtPictures, CommittedPngsHaveTheirSizesAndTransparency) {
  for (const Png& png : kPngs) {
    SCOPED_TRACE(png.name);
    const QString path = kImages + "/" + png.name;
    // 8-bit RGBA in the file, whatever its pixels hold.
    EXPECT_EQ(QImageReader(path).imageFormat(), QImage::Format_ARGB32);
    const QImage image = decoded(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), png.size);
    const AlphaCount alpha = count_alpha(image);
    EXPECT_EQ(alpha.partial, 0) << "pixel art has no half-transparent pixels";
    EXPECT_GT(alpha.opaque, 0);
    if (png.cover == Cover::kWhole) {
      // Together with the zero partial count above, this makes every pixel opaque.
      EXPECT_EQ(alpha.clear, 0);
    } else {
      const int right = image.width() - 1;
      const int bottom = image.height() - 1;
      for (const QPoint corner :
           {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << ", " << corner.y();
      }
    }
  }
}

// The home title is drawn over the emblem's lower part, and the spinner turns the horseshoe
// round its canvas's middle.
TEST(ArtPictures, EmblemLeavesItsFootClearAndTheHorseshoeIsCentred) {
  const QImage emblem = decoded(kImages + "/emblem.png");
  ASSERT_FALSE(emblem.isNull());
  const QRect drawn = opaque_box(emblem);
  ASSERT_FALSE(drawn.isEmpty());
  // For the 422-row emblem the limit is 422 * 85 / 100 = 358. QRect's bottom is the last row
  // inside the box, so rows 359 to 421 have to be clear.
  EXPECT_LE(drawn.bottom(), emblem.height() * 85 / 100);

  const QImage horseshoe = decoded(kImages + "/horseshoe.png");
  ASSERT_FALSE(horseshoe.isNull());
  const QRect shoe = opaque_box(horseshoe);
  ASSERT_FALSE(shoe.isEmpty());
  // At 270 pixels wide the middle is 135, so the box's centre may lie from 127 to 143.
  EXPECT_LE(std::abs(shoe.center().x() - horseshoe.width() / 2), 8);
  EXPECT_LE(std::abs(shoe.center().y() - horseshoe.height() / 2), 8);
}

TEST(ArtPictures, SvgsLoadAtTheirSizesWithWholePixelShapes) {
  for (const Svg& svg : kSvgs) {
    SCOPED_TRACE(svg.name);
    QSvgRenderer renderer(kImages + "/" + svg.name);
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.defaultSize(), svg.size);
    // The view box must start at the origin and equal the pixel size, so that one SVG unit is one
    // pixel and whole coordinates land on whole pixels.
    EXPECT_EQ(renderer.viewBoxF(), QRectF(QPointF(0, 0), QSizeF(svg.size)));
    QImage image(svg.size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so it has to be cleared before its alpha can be
    // counted.
    image.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the pixels are read.
      QPainter painter(&image);
      renderer.render(&painter);
    }
    // Shapes on whole pixels leave no edge pixel half covered, smoothing or not.
    const AlphaCount alpha = count_alpha(image);
    EXPECT_EQ(alpha.partial, 0);
    EXPECT_GT(alpha.opaque, 0);
  }
}

// One image of an ICO file as its directory describes it.
struct IcoImage {
  int width = 0;
  int height = 0;
  QImage image;  // decoded: from PNG, or from the BMP's header size for a BMP payload
  bool png = false;
};

// Does no bounds check: the caller makes sure that at + size lies within the bytes, and size is at
// most 4.
std::uint32_t read_le(const QByteArray& bytes, qsizetype at, int size) {
  std::uint32_t value = 0;
  // Goes from the highest byte down: for the bytes 00 01 it takes 1, then shifts and adds 0,
  // giving 256.
  for (int i = size - 1; i >= 0; --i) {
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed.
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

// Reads an ICO file the way Windows does: the 6-byte header (reserved 0, type 1, count), one
// 16-byte directory entry per image (a width or height of 0 meaning 256) and each image's bytes
// where its entry points, a PNG file or a BMP without its file header (a 40-byte
// BITMAPINFOHEADER first, the height counting the mask too).
std::expected<std::vector<IcoImage>, std::string> parse_ico(const QByteArray& bytes) {
  if (bytes.size() < 6) return std::unexpected("shorter than its header");
  if (read_le(bytes, 0, 2) != 0 || read_le(bytes, 2, 2) != 1) return std::unexpected("not an icon");
  const std::uint32_t count = read_le(bytes, 4, 2);
  if (count == 0) return std::unexpected("no images");
  // Covers all the entry reads in the loop below; seven images, for example, need 6 + 16 * 7 = 118
  // bytes.
  if (bytes.size() < 6 + 16 * static_cast<qsizetype>(count)) {
    return std::unexpected("directory cut short");
  }
  std::vector<IcoImage> images;
  for (std::uint32_t i = 0; i < count; ++i) {
    const qsizetype entry = 6 + 16 * static_cast<qsizetype>(i);
    IcoImage image;
    image.width = read_le(bytes, entry, 1) == 0 ? 256 : static_cast<int>(read_le(bytes, entry, 1));
    image.height =
        read_le(bytes, entry + 1, 1) == 0 ? 256 : static_cast<int>(read_le(bytes, entry + 1, 1));
    const std::uint32_t size = read_le(bytes, entry + 8, 4);
    const std::uint32_t offset = read_le(bytes, entry + 12, 4);
    if (read_le(bytes, entry + 3, 1) != 0) return std::unexpected("reserved byte set");
    // An image may not start inside the directory. The end is summed as qsizetype, since two
    // 32-bit values could wrap round and pass where that type is 64 bits wide.
    if (offset < 6 + 16 * count || static_cast<qsizetype>(offset) + size > bytes.size()) {
      return std::unexpected("image " + std::to_string(i) + " lies outside the file");
    }
    const QByteArray payload = bytes.mid(offset, size);
    if (payload.startsWith("\x89PNG\r\n\x1a\n")) {
      image.png = true;
      image.image = QImage::fromData(payload, "PNG").convertToFormat(QImage::Format_ARGB32);
      if (image.image.isNull()) return std::unexpected("image " + std::to_string(i) + ": bad PNG");
    } else if (payload.size() >= 40 && read_le(payload, 0, 4) == 40) {
      const int width = static_cast<int>(read_le(payload, 4, 4));
      // The stored height counts picture and mask, so a 32-row image says 64 and is halved before
      // the comparison. Only the header is checked for a BMP: its image stays null and png stays
      // false.
      const int height = static_cast<int>(read_le(payload, 8, 4)) / 2;
      if (width != image.width || height != image.height) {
        return std::unexpected("image " + std::to_string(i) + ": BMP size differs from its entry");
      }
    } else {
      return std::unexpected("image " + std::to_string(i) + " is neither PNG nor BMP");
    }
    images.push_back(std::move(image));
  }
  return images;
}

QByteArray file_bytes(const QString& path) {
  QFile file(path);
  // A file that cannot be opened gives empty bytes, which parse_ico then refuses as shorter than
  // its header.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

TEST(ArtIcon, ProgramDrawsTheCommittedIconWithEverySizeFrom16To256) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString drawn_path = folder.filePath("quorvale.ico");
  QProcess program;
  program.start(QStringLiteral(ART_PROGRAM), {"--ico", drawn_path});
  // The deadline only guards against a hang.
  ASSERT_TRUE(program.waitForFinished(600'000)) << text(program.errorString());
  ASSERT_EQ(program.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

  const auto drawn = parse_ico(file_bytes(drawn_path));
  ASSERT_TRUE(drawn) << drawn.error();
  const auto committed = parse_ico(file_bytes(QStringLiteral(ART_ICON_FILE)));
  ASSERT_TRUE(committed) << "committed icon: " << committed.error();

  std::vector<int> sizes;
  for (const IcoImage& image : *drawn) {
    SCOPED_TRACE(image.width);
    sizes.push_back(image.width);
    EXPECT_EQ(image.height, image.width);
    // A BMP entry has no decoded pixels, so the checks below need a PNG.
    ASSERT_TRUE(image.png);
    EXPECT_EQ(image.image.size(), QSize(image.width, image.height));
    const AlphaCount alpha = count_alpha(image.image);
    // At 16 by 16 this asks for more than 64 pixels that are not clear. Half-transparent ones
    // count here, unlike in the window's PNGs.
    EXPECT_GT(alpha.opaque + alpha.partial, image.width * image.height / 4)
        << "the emblem fills the icon";
    const int last = image.width - 1;
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)}) {
      EXPECT_EQ(qAlpha(image.image.pixel(corner)), 0) << corner.x() << ", " << corner.y();
    }
  }
  // The order matters as well: the directory has to list the images from smallest to largest.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

  // The loop indexes both lists by the drawn one's length, so the counts must match first.
  ASSERT_EQ(committed->size(), drawn->size());
  for (std::size_t i = 0; i < drawn->size(); ++i) {
    SCOPED_TRACE((*drawn)[i].width);
    EXPECT_EQ((*committed)[i].width, (*drawn)[i].width);
    // Compares decoded pixels, both already converted to ARGB32 by parse_ico, not the PNG bytes.
    EXPECT_TRUE((*committed)[i].image == (*drawn)[i].image)
        << "the committed icon is not what the program draws";
  }
}

TEST(ArtIcon, ReaderRefusesDamagedIcons) {
  const QByteArray good = file_bytes(QStringLiteral(ART_ICON_FILE));
  // The undamaged icon must pass first; otherwise the refusals below would prove nothing, and the
  // edits by index could fall outside the bytes.
  ASSERT_TRUE(parse_ico(good));
  QByteArray cursor = good;
  cursor[2] = 2;  // a cursor file, not an icon
  // One byte short, so an image that runs to the end of the file now lies outside it.
  QByteArray cut = good.left(good.size() - 1);
  QByteArray garbled = good;
  // The first entry starts at byte 6 and keeps its offset 12 bytes in, at byte 18. With its first
  // byte changed, the payload matches neither the PNG signature nor a header size of 40.
  garbled[static_cast<qsizetype>(read_le(good, 6 + 12, 4))] = 'x';  // the first PNG's signature
  // The last case is four bytes long, less than a header; its length is passed explicitly because
  // the text starts with a zero byte.
  for (const QByteArray& bad : {cursor, cut, garbled, QByteArray("\0\0\1\0", 4)}) {
    EXPECT_FALSE(parse_ico(bad));
  }
}

}  // namespace

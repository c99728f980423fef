#include "tools/art/icon.hpp"

#include <QBuffer>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tools/art/home_art.hpp"

namespace art {
namespace {

// The emblem's middle cut to its drawn cells and centred on a square grid with one clear cell
// on every side.
PixelGrid icon_grid() {
  const PixelGrid centre = draw_emblem_centre();
  int left = centre.width(), top = centre.height(), right = -1, bottom = -1;
  for (int y = 0; y < centre.height(); ++y) {
    for (int x = 0; x < centre.width(); ++x) {
      if (centre.at(x, y) == kClear) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  const int side = std::max(width, height) + 2;
  PixelGrid square(side, side);
  const int x0 = (side - width) / 2;
  const int y0 = (side - height) / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) square.set(x0 + x, y0 + y, centre.at(left + x, top + y));
  }
  return square;
}

void put_u16(QByteArray& out, std::uint16_t value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>(value >> 8));
}

void put_u32(QByteArray& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

QImage render_icon(int size) {
  const PixelGrid grid = icon_grid();
  // Large sizes take whole cells as they are; small ones are scaled down smoothly from a sharp
  // rendering, so the head stays readable at 16 pixels.
  if (size >= 2 * grid.width()) return grid.to_image(size, size);
  const QImage sharp = grid.to_image(grid.width() * 8, grid.height() * 8);
  return sharp.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32);
}

QByteArray icon_file() {
  std::vector<QByteArray> images;
  for (const int size : kIconSizes) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    render_icon(size).save(&buffer, "PNG", 0);
    images.push_back(png);
  }
  QByteArray out;
  put_u16(out, 0);  // reserved
  put_u16(out, 1);  // an icon
  put_u16(out, static_cast<std::uint16_t>(kIconSizes.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(kIconSizes.size());
  for (std::size_t i = 0; i < kIconSizes.size(); ++i) {
    const int size = kIconSizes[i];
    // A width or height of 256 is written as 0.
    out.append(static_cast<char>(size == 256 ? 0 : size));
    out.append(static_cast<char>(size == 256 ? 0 : size));
    out.append('\0');  // no palette
    out.append('\0');  // reserved
    put_u16(out, 1);   // colour planes
    put_u16(out, 32);  // bits per pixel
    put_u32(out, static_cast<std::uint32_t>(images[i].size()));
    put_u32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.append(image);
  return out;
}

std::expected<void, std::string> write_icon(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  const QByteArray bytes = icon_file();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
      !file.flush()) {
    return std::unexpected("cannot write " + path.string());
  }
  return {};
}

}  // namespace art

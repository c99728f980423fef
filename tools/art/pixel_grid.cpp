/*
 * Turns sprite letters and simple shapes into a grid of palette colours, and the grid into an
 * image. The shapes and sprites write through set and the neighbour tests read through at, so
 * clipping at the grid's edges is decided in those two methods alone. Transparent is the colour 0,
 * which stamping and blitting skip and outline looks for. Broken sprite data ends the program with
 * a message.
 */
#include "tools/art/pixel_grid.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace art {

std::optional<Colour> colour_of(char letter) {
  if (letter == '.' || letter == ' ') return kClear;
  for (const PaletteEntry& entry : kPalette) {
    if (entry.letter == letter) return entry.colour;
  }
  return std::nullopt;
}

// A '.' or a space is a known letter here and gives kClear, so a caller that must not paint
// transparent cells has to test for it.
Colour ink(char letter) {
  const std::optional<Colour> colour = colour_of(letter);
  if (!colour) {
    std::fprintf(stderr, "quorvale-art: the letter '%c' is not in the palette\n", letter);
    std::abort();
  }
  return *colour;
}

PixelGrid::PixelGrid(int width, int height, Colour fill)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width) * height, fill) {}

Colour PixelGrid::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return kClear;
  return cells_[static_cast<std::size_t>(y) * width_ + x];
}

void PixelGrid::set(int x, int y, Colour colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cells_[static_cast<std::size_t>(y) * width_ + x] = colour;
}

void PixelGrid::fill_rect(int x, int y, int w, int h, Colour colour) {
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) set(col, row, colour);
  }
}

void PixelGrid::frame_rect(int x, int y, int w, int h, Colour colour) {
  fill_rect(x, y, w, 1, colour);
  fill_rect(x, y + h - 1, w, 1, colour);
  fill_rect(x, y, 1, h, colour);
  fill_rect(x + w - 1, y, 1, h, colour);
}

// Bresenham's algorithm: dy is kept negative, and error tells which axis is due for a step; both
// may step in one round. From (0, 0) to (4, 2), error starts at 4 − 2 = 2 and the cells are (0,
// 0), (1, 1), (2, 1), (3, 2), (4, 2). Equal ends give one cell.
void PixelGrid::line(int x0, int y0, int x1, int y1, Colour colour) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int step_x = x0 < x1 ? 1 : -1;
  const int step_y = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    set(x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += step_x;
    }
    if (twice <= dx) {
      error += dx;
      y0 += step_y;
    }
  }
}

void PixelGrid::fill_ellipse(int x, int y, int w, int h, Colour colour) {
  // A cell centre (col + 1/2, row + 1/2) lies inside when
  // ((2·(col − x) + 1 − w) / w)² + ((2·(row − y) + 1 − h) / h)² ≤ 1; multiplied out to integers.
  const std::int64_t ww = static_cast<std::int64_t>(w) * w;
  // The products need 64 bits: a box of 256 × 256 cells already makes ww · hh equal to 2 to the
  // power 32. The test is generous for small boxes: 3 × 3 is filled whole (36 + 36 ≤ 81), while 4
  // × 4 loses just its corners (144 + 144 > 256).
  const std::int64_t hh = static_cast<std::int64_t>(h) * h;
  for (int row = y; row < y + h; ++row) {
    const std::int64_t v = 2 * (row - y) + 1 - h;
    for (int col = x; col < x + w; ++col) {
      const std::int64_t u = 2 * (col - x) + 1 - w;
      if (u * u * hh + v * v * ww <= ww * hh) set(col, row, colour);
    }
  }
}

void PixelGrid::stamp(SpriteRows rows, int x, int y, bool mirrored) {
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const std::string_view line = rows[row];
    for (std::size_t col = 0; col < line.size(); ++col) {
      const Colour colour = ink(line[col]);
      if (colour == kClear) continue;
      // Mirroring uses the row's own length, so in a row of 5 letters the first lands at x + 4.
      const int offset = mirrored ? static_cast<int>(line.size() - 1 - col) : static_cast<int>(col);
      set(x + offset, y + static_cast<int>(row), colour);
    }
  }
}

void PixelGrid::stamp(const std::vector<std::string>& rows, int x, int y, bool mirrored) {
  const std::vector<std::string_view> views(rows.begin(), rows.end());
  stamp(SpriteRows(views), x, y, mirrored);
}

void PixelGrid::blit(const PixelGrid& other, int x, int y) {
  for (int row = 0; row < other.height(); ++row) {
    for (int col = 0; col < other.width(); ++col) {
      const Colour colour = other.at(col, row);
      if (colour != kClear) set(x + col, y + row, colour);
    }
  }
}

void PixelGrid::outline(Colour colour, bool diagonals) {
  // Neighbours are read from a copy; otherwise each newly painted cell would count as opaque and
  // the outline would spread on to the right and downwards. A drawing that touches the grid's edge
  // gets no outline on that side, which is what the border of grid_of leaves room for.
  const PixelGrid before = *this;
  for (int row = 0; row < height_; ++row) {
    for (int col = 0; col < width_; ++col) {
      if (before.at(col, row) != kClear) continue;
      bool near = before.at(col - 1, row) != kClear || before.at(col + 1, row) != kClear ||
                  before.at(col, row - 1) != kClear || before.at(col, row + 1) != kClear;
      if (diagonals) {
        near = near || before.at(col - 1, row - 1) != kClear ||
               before.at(col + 1, row - 1) != kClear || before.at(col - 1, row + 1) != kClear ||
               before.at(col + 1, row + 1) != kClear;
      }
      if (near) set(col, row, colour);
    }
  }
}

void PixelGrid::replace(Colour from, Colour to) {
  std::replace(cells_.begin(), cells_.end(), from, to);
}

void PixelGrid::bevel(Colour body, Colour light, Colour dark) {
  // The copy keeps freshly lit cells from passing as edges. A 3 × 3 block gets 5 light cells (top
  // row and left column), 3 dark ones and keeps its middle; a strip one cell wide turns wholly
  // light. The grid's edge counts as an edge of the body.
  const PixelGrid before = *this;
  for (int row = 0; row < height_; ++row) {
    for (int col = 0; col < width_; ++col) {
      if (before.at(col, row) != body) continue;
      if (before.at(col, row - 1) != body || before.at(col - 1, row) != body) {
        set(col, row, light);
      } else if (before.at(col, row + 1) != body || before.at(col + 1, row) != body) {
        set(col, row, dark);
      }
    }
  }
}

QImage PixelGrid::to_image(int width, int height) const {
  QImage image(width, height, QImage::Format_ARGB32);
  std::vector<int> column_of(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    // Twice the pixel's centre is 2x + 1, which keeps the half in integers. A grid 3 cells wide on
    // 8 pixels gives the cells 0 0 0 1 1 2 2 2.
    column_of[x] = static_cast<int>((2 * static_cast<std::int64_t>(x) + 1) * width_ / (2 * width));
  }
  for (int y = 0; y < height; ++y) {
    const int row =
        static_cast<int>((2 * static_cast<std::int64_t>(y) + 1) * height_ / (2 * height));
    // Colour has the same 0xAARRGGBB layout as QRgb, so cells are stored without conversion.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = at(column_of[x], row);
  }
  return image;
}

PixelGrid grid_of(SpriteRows rows, int border) {
  const int height = static_cast<int>(rows.size());
  const int width = height == 0 ? 0 : static_cast<int>(rows[0].size());
  for (const std::string_view row : rows) {
    if (static_cast<int>(row.size()) != width) {
      std::fprintf(stderr, "quorvale-art: sprite row \"%.*s\" is not %d letters long\n",
                   static_cast<int>(row.size()), row.data(), width);
      std::abort();
    }
  }
  PixelGrid grid(width + 2 * border, height + 2 * border);
  grid.stamp(rows, border, border);
  return grid;
}

PixelGrid grid_of(const std::vector<std::string>& rows, int border) {
  const std::vector<std::string_view> views(rows.begin(), rows.end());
  return grid_of(SpriteRows(views), border);
}

std::vector<std::string> mirror_halves(SpriteRows halves, bool odd_width) {
  std::vector<std::string> rows;
  rows.reserve(halves.size());
  for (const std::string_view half : halves) {
    std::string row(half);
    const std::size_t skip = odd_width && !half.empty() ? 1 : 0;
    // The half "abc" becomes "abcba" with an odd width and "abccba" with an even one.
    for (std::size_t i = half.size() - skip; i > 0; --i) row.push_back(half[i - 1]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Each call moves the state on by one fixed step, so adding or removing a draw changes all later
// numbers of the same Dice, and with them the picture.
std::uint64_t Dice::next() {
  state_ += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

int Dice::below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

bool Dice::chance(int count, int out_of) { return below(out_of) < count; }

}  // namespace art

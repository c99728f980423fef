// A coarse grid of palette cells that a picture is drawn on, and its nearest-neighbour scaling
// to the picture's canvas. Everything is integer arithmetic, so a picture comes out the same on
// every machine and compiler.
#pragma once

#include <QImage>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/art/palette.hpp"

namespace art {

// Sprite data: rows of palette letters, all of one length ('.' and ' ' are transparent).
using SpriteRows = std::span<const std::string_view>;

class PixelGrid {
 public:
  PixelGrid(int width, int height, Colour fill = kClear);

  int width() const { return width_; }
  int height() const { return height_; }

  // Cells outside the grid read as transparent and ignore writes.
  Colour at(int x, int y) const;
  void set(int x, int y, Colour colour);

  void fill_rect(int x, int y, int w, int h, Colour colour);
  // A one-cell frame along the inside of the box.
  void frame_rect(int x, int y, int w, int h, Colour colour);
  // A straight line of cells from (x0, y0) to (x1, y1), both ends included.
  void line(int x0, int y0, int x1, int y1, Colour colour);
  // The cells whose centres lie inside the ellipse inscribed in the box.
  void fill_ellipse(int x, int y, int w, int h, Colour colour);

  // Draws the sprite's opaque letters with its top-left cell at (x, y); mirrored left to right
  // when asked.
  void stamp(SpriteRows rows, int x, int y, bool mirrored = false);
  void stamp(const std::vector<std::string>& rows, int x, int y, bool mirrored = false);
  // Copies the other grid's opaque cells with its top-left cell at (x, y).
  void blit(const PixelGrid& other, int x, int y);

  // Paints every transparent cell next to an opaque one (left, right, above, below; also the
  // diagonals when asked) with the colour.
  void outline(Colour colour, bool diagonals = false);
  void replace(Colour from, Colour to);
  // Light from the top left: cells of `body` whose upper or left neighbour is not `body` take
  // `light`, then those whose lower or right neighbour is not `body` take `dark`.
  void bevel(Colour body, Colour light, Colour dark);

  // The grid scaled to width × height canvas pixels without smoothing: each canvas pixel takes
  // the cell under its centre. ARGB32, not premultiplied.
  QImage to_image(int width, int height) const;

 private:
  int width_;
  int height_;
  std::vector<Colour> cells_;
};

// The sprite as a grid of its own size; `border` more transparent cells on every side.
PixelGrid grid_of(SpriteRows rows, int border = 0);
PixelGrid grid_of(const std::vector<std::string>& rows, int border = 0);

// A left half completed by its mirror image; the last column of the half is the middle column
// when `odd_width` is set, so it is not repeated.
std::vector<std::string> mirror_halves(SpriteRows halves, bool odd_width);

// A small deterministic random source (SplitMix64): the same seed gives the same picture.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // A number in [0, n), n > 0.
  int below(int n);
  // True in `count` cases out of `out_of`.
  bool chance(int count, int out_of);

 private:
  std::uint64_t state_;
};

}  // namespace art

#include "tools/art/window_art.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace art {

namespace {

// Heights (rows from the top) of a mountain ridge across `width` columns: midpoint displacement
// over segments of 32 columns, the displacement halving at each level.
std::vector<int> ridge(Dice& dice, int width, int base, int amplitude) {
  const int span = 32;
  const int count = (width + span - 1) / span * span + 1;
  std::vector<int> height(static_cast<std::size_t>(count), base);
  for (int x = 0; x < count; x += span) height[x] = base - dice.below(amplitude + 1);
  for (int step = span; step > 1; step /= 2) {
    const int spread = std::max(1, amplitude * step / (2 * span));
    for (int x = 0; x + step < count; x += step) {
      const int middle = x + step / 2;
      height[middle] = (height[x] + height[x + step]) / 2 + dice.below(2 * spread + 1) - spread;
    }
  }
  height.resize(static_cast<std::size_t>(width));
  return height;
}

struct Bump {
  int centre;
  int half_width;
  int rise;
};

// Rows of a rolling hill line: the base row lifted by the highest parabolic bump at each column.
std::vector<int> hills(int width, int base, std::initializer_list<Bump> bumps) {
  std::vector<int> height(static_cast<std::size_t>(width), base);
  for (int x = 0; x < width; ++x) {
    int lift = 0;
    for (const Bump& bump : bumps) {
      const int d = x - bump.centre;
      if (d * d >= bump.half_width * bump.half_width) continue;
      const int w2 = bump.half_width * bump.half_width;
      lift = std::max(lift, bump.rise * (w2 - d * d) / w2);
    }
    height[x] = base - lift;
  }
  return height;
}

// Fills every column from its height down to the bottom; the top cell of a column takes `edge`.
void fill_below(PixelGrid& grid, const std::vector<int>& height, Colour body, Colour edge) {
  for (int x = 0; x < static_cast<int>(height.size()); ++x) {
    grid.fill_rect(x, height[x], 1, grid.height() - height[x], body);
    grid.set(x, height[x], edge);
  }
}

// Night sky bands from the top down; the three rows before each change of band are dithered.
void sky(PixelGrid& grid) {
  const struct {
    int first_row;
    char colour;
  } bands[] = {{0, 'd'}, {20, 'n'}, {40, 'v'}, {58, 't'}, {72, 'b'}};
  for (int y = 0; y < grid.height(); ++y) {
    int band = 0;
    while (band + 1 < static_cast<int>(std::size(bands)) && bands[band + 1].first_row <= y) ++band;
    for (int x = 0; x < grid.width(); ++x) grid.set(x, y, ink(bands[band].colour));
    if (band + 1 < static_cast<int>(std::size(bands))) {
      // The rows just above the next band borrow its colour in a growing checker pattern.
      const int before = bands[band + 1].first_row - y;
      for (int x = 0; x < grid.width(); ++x) {
        const bool take = (before == 1 && (x + y) % 2 == 0) ||
                          (before == 2 && x % 4 == (y % 2) * 2) ||
                          (before == 3 && x % 8 == (y % 2) * 4);
        if (take) grid.set(x, y, ink(bands[band + 1].colour));
      }
    }
  }
}

void star(PixelGrid& grid, int x, int y, int size) {
  if (size == 0) {
    grid.set(x, y, ink('y'));
  } else if (size == 1) {
    grid.set(x, y, ink('c'));
  } else {
    grid.set(x, y, ink('W'));
    for (const auto& [dx, dy] :
         {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
      grid.set(x + dx, y + dy, ink('q'));
    }
  }
}

void moon(PixelGrid& grid, int x, int y) {
  // A faint halo, the disc, its shaded right side and a few craters.
  for (int row = y - 3; row < y + 21; ++row) {
    for (int col = x - 3; col < x + 21; ++col) {
      const int u = 2 * (col - x) + 1 - 18;
      const int v = 2 * (row - y) + 1 - 18;
      const int d = u * u + v * v;
      if (d <= 26 * 26 && d > 18 * 18 && (col + row) % 2 == 0) grid.set(col, row, ink('s'));
    }
  }
  // The disc is dim cream where a copy of it moved up and left does not cover it.
  PixelGrid disc(18, 18);
  disc.fill_ellipse(0, 0, 18, 18, ink('C'));
  PixelGrid lit(18, 18);
  lit.fill_ellipse(-2, -1, 18, 18, ink('c'));
  for (int row = 0; row < 18; ++row) {
    for (int col = 0; col < 18; ++col) {
      if (disc.at(col, row) == kClear) continue;
      grid.set(x + col, y + row, lit.at(col, row) != kClear ? ink('c') : ink('C'));
    }
  }
  grid.fill_ellipse(x + 4, y + 4, 4, 3, ink('Q'));
  grid.fill_ellipse(x + 10, y + 9, 3, 3, ink('Q'));
  grid.fill_ellipse(x + 6, y + 11, 2, 2, ink('Q'));
  grid.set(x + 12, y + 4, ink('Q'));
}

void cloud(PixelGrid& grid, int x, int y, int width) {
  grid.fill_rect(x, y + 2, width, 2, ink('s'));
  grid.fill_rect(x + width / 5, y, width * 2 / 5, 2, ink('s'));
  grid.fill_rect(x + width / 2, y + 1, width / 3, 1, ink('s'));
  grid.fill_rect(x + width / 5 + 1, y, width * 2 / 5 - 2, 1, ink('B'));
  grid.fill_rect(x + 1, y + 2, width / 5 - 1, 1, ink('B'));
  grid.fill_rect(x + 2, y + 4, width - 4, 1, ink('E'));
}

// A fir in tiers of three rows, each tier starting narrower than the last one ended; lit on the
// left.
void pine(PixelGrid& grid, int x, int ground, int height, char body, char lit) {
  grid.fill_rect(x, ground - 1, 1, 2, ink('k'));
  for (int row = 0; row < height; ++row) {
    const int half = row / 3 + row % 3;
    const int y = ground - 1 - height + row;
    grid.fill_rect(x - half, y, 2 * half + 1, 1, ink(body));
    grid.set(x - half, y, ink(lit));
  }
}

// A round leafy tree: a trunk under a canopy lit at its top left and shaded below.
void round_tree(PixelGrid& grid, int x, int ground, int size) {
  grid.fill_rect(x, ground - 3, 1, 4, ink('k'));
  const int top = ground - 3 - size;
  PixelGrid crown(size + 2, size);
  crown.fill_ellipse(0, 0, size + 2, size, ink('f'));
  crown.bevel(ink('f'), ink('l'), ink('F'));
  grid.blit(crown, x - (size + 2) / 2, top);
  grid.set(x - 1, top + size / 2, ink('l'));
  grid.set(x + 1, top + size / 3, ink('g'));
}

void castle(PixelGrid& grid, int x, int ground) {
  static constexpr std::string_view kCastle[] = {
      "......M.............M.....",  //
      ".....MMM...........MMM....",  //
      "....MMxMM.........MMxMM...",  //
      "...MMMxMMM.......MMMxMMM..",  //
      "...sEsEsEs.......sEsEsEs..",  //
      "...sssssss.s.s.s.sssssss..",  //
      "...ssAsssssssssssssssAss..",  //
      "...ssAssssssAssAssssssAs..",  //
      "...ssssssssssssssssssss...",  //
      ".s.s.s.sssssssssssssss.s.s",  //
      ".sssssssssssAAssssssssssss",  //
      ".ssAsssAsssAAAAssssAsssAss",  //
      ".sssssssssssAAAssssssssss.",  //
      ".EEEEEEEEEEEAAAEEEEEEEEEEE",  //
  };
  grid.stamp(kCastle, x, ground - static_cast<int>(std::size(kCastle)));
}

}  // namespace

// A moonlit pixel landscape: a starry sky with the moon and clouds, snow-capped mountains, green
// hills with firs and a castle with lit windows, and a strip of grass over earth at the bottom.
// The window covers it with its panels in the middle, so the detail sits at the sides and the
// bottom.
PixelGrid draw_background() {
  PixelGrid grid(209, 118);
  Dice dice(0x51ed);
  sky(grid);
  for (int i = 0; i < 90; ++i) {
    const int x = dice.below(209);
    const int y = dice.below(62);
    const int roll = dice.below(10);
    star(grid, x, y, roll < 5 ? 0 : (roll < 9 ? 1 : 2));
  }
  moon(grid, 176, 14);
  cloud(grid, 14, 26, 22);
  cloud(grid, 150, 40, 26);
  cloud(grid, 186, 52, 18);
  cloud(grid, 62, 12, 20);

  // Far mountains, their sides facing the moon lit, snow on the peaks.
  std::vector<int> peaks = ridge(dice, 209, 74, 24);
  fill_below(grid, peaks, ink('E'), ink('s'));
  for (int x = 1; x < 209; ++x) {
    if (peaks[x] < peaks[x - 1]) grid.fill_rect(x, peaks[x], 1, 3, ink('s'));
    if (peaks[x] <= 58) grid.fill_rect(x, peaks[x], 1, std::min(3, 60 - peaks[x]), ink('Q'));
    if (peaks[x] <= 58) grid.set(x, peaks[x], ink('c'));
  }

  // Two lines of hills: far ones dark, near ones lit green at the top.
  const std::vector<int> far =
      hills(209, 86, {{10, 34, 22}, {62, 40, 10}, {120, 36, 8}, {190, 40, 20}, {160, 20, 10}});
  fill_below(grid, far, ink('F'), ink('f'));
  for (int x = 0; x < 209; x += 1 + dice.below(5)) {
    if (x > 40 && x < 168) continue;
    pine(grid, x, far[x] + 2, 6 + dice.below(4), 'd', 'F');
  }
  castle(grid, 10, far[22] + 1);
  const std::vector<int> near =
      hills(209, 104, {{0, 40, 14}, {70, 46, 8}, {140, 40, 7}, {208, 44, 16}});
  fill_below(grid, near, ink('h'), ink('g'));
  for (int x = 0; x < 209; ++x) {
    if (dice.chance(1, 3)) grid.set(x, near[x] - 1, ink('g'));
    if (dice.chance(1, 4)) grid.set(x, near[x] + 1, ink('f'));
    if (dice.chance(1, 30))
      grid.set(x, near[x] + 2 + dice.below(6), ink(dice.chance(1, 2) ? 'P' : 'A'));
  }
  for (int x = 3; x < 209; x += 7 + dice.below(9)) {
    if (x > 36 && x < 172) continue;
    round_tree(grid, x, near[x] + 2, 5 + dice.below(4));
  }
  // Fireflies over the hills.
  for (int i = 0; i < 24; ++i) {
    const int x = dice.below(209);
    grid.set(x, near[x] - 3 - dice.below(14), ink('A'));
  }

  // The ground: a grass edge with tufts over blocks of earth with a few stones.
  const int top = 108;
  for (int x = 0; x < 209; ++x) {
    const int depth = 2 + dice.below(2);
    grid.fill_rect(x, top, 1, depth, ink('g'));
    if (dice.chance(1, 3)) grid.set(x, top - 1, ink('G'));
    grid.set(x, top, ink('G'));
    for (int y = top + depth; y < 118; ++y) {
      const int roll = dice.below(12);
      grid.set(x, y, ink(roll < 6 ? 'r' : (roll < 10 ? 'R' : 'k')));
    }
  }
  for (int i = 0; i < 12; ++i) {
    const int x = dice.below(207);
    const int y = top + 4 + dice.below(5);
    grid.fill_rect(x, y, 2, 2, ink('y'));
    grid.set(x + 1, y + 1, ink('q'));
  }
  return grid;
}
// A player's portrait (brown hair, blue eyes, green shirt) in a square dark wooden frame; the
// canvas is a little wider than high, so the frame stands in its middle with clear sides.
PixelGrid draw_avatar() {
  static constexpr std::string_view kPortrait[] = {
      "bbbbbbbbbbbbbbbbbbbb",  //
      "bbbbbbbbbbbbbbbbbbbb",  //
      "bbbbbkkkkkkkkkkbbbbb",  //
      "bbbbkrrrrrrrrrrkbbbb",  //
      "bbbkrrooorrrrrrrkbbb",  //
      "bbbkrorrrrrrrorrkbbb",  //
      "bbbkrrrrrrrrrrrrkbbb",  //
      "bbbkrrrjiiiiiirrkbbb",  //
      "bbbkrriiiiiiiiirkbbb",  //
      "bbbkriWbiiiibWirkbbb",  //
      "bbbkRiWbiiiibWiRkbbb",  //
      "bbbkjiiiiiiiiiijkbbb",  //
      "bbbkiiiiijjiiiiikbbb",  //
      "bbbkjiiiiiiiiiijkbbb",  //
      "bbbbkjiiixxxiijkbbbb",  //
      "bbbbkjjiiiiiijjkbbbb",  //
      "bbbbbkkkjjjjkkkbbbbb",  //
      "bbbkkkgGgjjgGgkkkbbb",  //
      "bbkggggGggggggGggkbb",  //
      "bkgggggggggggggggghk",  //
  };
  PixelGrid grid(32, 28);
  // The frame: ink outline, three cells of wood lit from the top left, a dark inner edge.
  grid.fill_rect(2, 0, 28, 28, ink('K'));
  grid.fill_rect(3, 1, 26, 26, ink('r'));
  grid.fill_rect(3, 1, 26, 1, ink('T'));
  grid.fill_rect(3, 1, 1, 26, ink('T'));
  grid.fill_rect(4, 26, 25, 1, ink('k'));
  grid.fill_rect(28, 2, 1, 25, ink('k'));
  grid.fill_rect(5, 3, 22, 22, ink('R'));
  grid.fill_rect(5, 24, 22, 1, ink('k'));
  grid.fill_rect(26, 3, 1, 22, ink('k'));
  grid.frame_rect(5, 3, 22, 22, ink('k'));
  grid.stamp(kPortrait, 6, 4);
  // Wood grain and the nail heads at the corners.
  for (const auto& [x, y] :
       {std::pair{4, 2}, std::pair{27, 2}, std::pair{4, 25}, std::pair{27, 25}}) {
    grid.set(x, y, ink('A'));
  }
  grid.fill_rect(9, 2, 5, 1, ink('R'));
  grid.fill_rect(18, 25, 6, 1, ink('R'));
  grid.fill_rect(4, 10, 1, 5, ink('R'));
  grid.fill_rect(27, 15, 1, 4, ink('R'));
  return grid;
}
// A cream gear with eight teeth and a round hole, outlined in ink, lit from the top left.
PixelGrid draw_gear() {
  static constexpr std::string_view kBody[] = {
      ".................",  //
      ".......ccc.......",  //
      ".......ccc.......",  //
      "...cc..ccc..cc...",  //
      "...ccccccccccc...",  //
      "....ccccccccc....",  //
      "....ccc...ccc....",  //
      ".ccccc.....ccccc.",  //
      ".ccccc.....ccccc.",  //
      ".ccccc.....ccccc.",  //
      "....ccc...ccc....",  //
      "....ccccccccc....",  //
      "...ccccccccccc...",  //
      "...cc..ccc..cc...",  //
      ".......ccc.......",  //
      ".......ccc.......",  //
      ".................",  //
  };
  PixelGrid grid = grid_of(kBody);
  grid.bevel(ink('c'), ink('W'), ink('y'));
  grid.outline(ink('K'));
  return grid;
}

}  // namespace art

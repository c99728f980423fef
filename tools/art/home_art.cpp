#include "tools/art/home_art.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace art {

namespace {

// A box whose corners are cut in pixel steps: `cuts[i]` cells are left out at both ends of the
// i-th row from the top and from the bottom.
void fill_rounded(PixelGrid& grid, int x, int y, int w, int h, Colour colour,
                  std::initializer_list<int> cuts) {
  const std::vector<int> cut(cuts);
  for (int row = 0; row < h; ++row) {
    const int from_edge = std::min(row, h - 1 - row);
    const int skip = from_edge < static_cast<int>(cut.size()) ? cut[from_edge] : 0;
    grid.fill_rect(x + skip, y + row, w - 2 * skip, 1, colour);
  }
}

// Draws the sprite, then rings it with an outline of its own.
void stamp_outlined(PixelGrid& grid, SpriteRows rows, int x, int y, char outline) {
  PixelGrid sprite(static_cast<int>(rows[0].size()) + 2, static_cast<int>(rows.size()) + 2);
  sprite.stamp(rows, 1, 1);
  sprite.outline(ink(outline));
  grid.blit(sprite, x - 1, y - 1);
}

constexpr std::string_view kLeaf[] = {
    "..ll",  //
    ".lff",  //
    "lffF",  //
    "fFF.",  //
};

// The vine over the panel's top right corner: a stem along the top edge that turns down the
// right edge, with leaves on alternate sides.
void vine(PixelGrid& grid, int right, int top) {
  std::vector<std::pair<int, int>> stem;
  for (int x = right - 92; x <= right - 4; ++x) stem.emplace_back(x, top + 1 + (x / 9) % 2);
  for (int y = top + 3; y <= top + 58; ++y) stem.emplace_back(right - 3 + (y / 8) % 2, y);
  int count = 0;
  for (const auto& [x, y] : stem) {
    grid.set(x, y, ink('F'));
    grid.set(x, y + 1, ink('F'));
    if (++count % 7 != 0) continue;
    const bool along_top = y <= top + 2;
    const bool flip = (count / 7) % 2 == 0;
    if (along_top) {
      grid.stamp(kLeaf, flip ? x - 4 : x + 1, flip ? y - 2 : y + 2, flip);
    } else {
      grid.stamp(kLeaf, flip ? x - 4 : x + 2, y - 1, flip);
    }
  }
  // Two small berries where the vine turns.
  grid.set(right - 8, top + 4, ink('P'));
  grid.set(right - 7, top + 5, ink('P'));
}

// A small sprig: a curved stem with three leaves.
void sprig(PixelGrid& grid, int x, int y, bool mirrored) {
  static constexpr std::string_view kSprig[] = {
      "......lf.",  //
      "..lf.lff.",  //
      ".lffFfF..",  //
      ".fFF.F...",  //
      "....F....",  //
      "...F.....",  //
  };
  grid.stamp(kSprig, x, y, mirrored);
}

}  // namespace

// The play panel: a dark navy panel with stepped corners in an amber-brown pixel border; a vine
// over the top right corner; a divider under the title with an orange heart in its middle and a
// sprig at each end; two framed boxes where the information tiles sit; the green button plate
// with an orange rim at the bottom (the Play button lies exactly over it, 948 × 256 at 360, 684);
// a carrot in the bottom left corner and a pink flower at the plate's right end.
PixelGrid draw_panel_frame() {
  PixelGrid grid(274, 160);
  fill_rounded(grid, 0, 0, 274, 160, ink('K'), {4, 2, 1, 1});
  fill_rounded(grid, 1, 1, 272, 158, ink('o'), {3, 1, 1});
  grid.bevel(ink('o'), ink('T'), ink('r'));
  fill_rounded(grid, 4, 4, 266, 152, ink('k'), {2, 1});
  fill_rounded(grid, 5, 5, 264, 150, ink('d'), {1});
  // Studs along the border, one every twelve cells.
  for (int x = 14; x < 262; x += 12) {
    grid.set(x, 2, ink('A'));
    grid.set(x, 157, ink('k'));
  }
  for (int y = 14; y < 148; y += 12) {
    grid.set(2, y, ink('A'));
    grid.set(271, y, ink('k'));
  }
  // A faint second frame inside the panel.
  grid.frame_rect(9, 9, 256, 142, ink('n'));

  // Divider with a heart and two sprigs.
  grid.fill_rect(62, 72, 150, 1, ink('s'));
  for (int i = 0; i < 6; i += 2) {
    grid.set(56 + i, 72, ink('s'));
    grid.set(213 + i, 72, ink('s'));
  }
  static constexpr std::string_view kDividerHeart[] = {
      ".AA.oo.",  //
      "AAooooo",  //
      "Aoooooo",  //
      ".ooooo.",  //
      "..ooo..",  //
      "...o...",  //
  };
  grid.fill_rect(131, 72, 12, 1, ink('d'));
  stamp_outlined(grid, kDividerHeart, 134, 70, 'k');
  sprig(grid, 45, 68, false);
  sprig(grid, 220, 68, true);

  // The two tile boxes: an amber line round a darker well.
  for (const int x : {27, 145}) {
    grid.fill_rect(x, 80, 102, 29, ink('N'));
    grid.frame_rect(x, 80, 102, 29, ink('o'));
    grid.fill_rect(x + 1, 81, 100, 1, ink('K'));
    grid.fill_rect(x + 1, 81, 1, 27, ink('K'));
    grid.set(x, 80, ink('k'));
    grid.set(x + 101, 80, ink('k'));
    grid.set(x, 108, ink('k'));
    grid.set(x + 101, 108, ink('k'));
  }

  // The button plate: green under the Play button (columns 60 to 217 are exactly its 360 to 1308
  // pixels), a bark line round it like the button's own border, then an orange rim that runs
  // into the panel's border at the bottom.
  grid.fill_rect(56, 110, 166, 48, ink('k'));
  grid.fill_rect(57, 111, 164, 47, ink('o'));
  grid.fill_rect(57, 111, 164, 1, ink('A'));
  grid.fill_rect(57, 111, 1, 47, ink('T'));
  grid.fill_rect(59, 113, 160, 45, ink('k'));
  grid.fill_rect(60, 115, 158, 42, ink('g'));
  grid.fill_rect(60, 115, 158, 7, ink('G'));
  grid.fill_rect(60, 150, 158, 7, ink('h'));

  vine(grid, 272, 0);

  static constexpr std::string_view kCarrot[] = {
      "...........l..f.",  //
      "........f..lf.f.",  //
      ".........flflff.",  //
      "..........ffFl..",  //
      ".......Pjjff.ll.",  //
      "......PPiPjf....",  //
      ".....PPiPPP.....",  //
      "....PPiPPxP.....",  //
      "...PPPPPxP......",  //
      "...PiPPxP.......",  //
      "..PPPxPP........",  //
      "..PPxP..........",  //
      ".PPP............",  //
      ".Px.............",  //
      "P...............",  //
  };
  stamp_outlined(grid, kCarrot, 14, 133, 'k');

  static constexpr std::string_view kFlower[] = {
      "...iPPi.....",  //
      "..iPPPPi....",  //
      ".iiPPPPii...",  //
      "PPPiAAiPPP..",  //
      "PPPAAAAPPx..",  //
      ".PPiAAiPPx..",  //
      "..iPPPPxi...",  //
      "...xPPx.....",  //
      ".....F...ll.",  //
      ".....F..lff.",  //
      ".ll..F.lfF..",  //
      "lffF.FFF....",  //
      ".fFFFF......",  //
      ".....F......",  //
      ".....F......",  //
  };
  stamp_outlined(grid, kFlower, 223, 141, 'k');
  return grid;
}
namespace {

// A small golden horseshoe, open at the top, with nail holes (without its outline).
constexpr std::string_view kSmallHorseshoe[] = {
    "pAA.....AAo",  //
    "pAo.....AAo",  //
    "pKo.....oKo",  //
    "pAo.....AAo",  //
    "pAo.....AAo",  //
    "pKo.....oKo",  //
    "pAA.....AAo",  //
    ".pAo...oAo.",  //
    ".pAAAAAAAo.",  //
    "..oAKAKAo..",  //
    "...ooooo...",  //
};

constexpr std::string_view kSmallHeart[] = {
    ".PP.PP.",  //
    "PiPPPPP",  //
    "PiPPPPx",  //
    ".PPPPx.",  //
    "..PPx..",  //
    "...x...",  //
};

constexpr std::string_view kSmallFlower[] = {
    "...PP....",  //
    "..PiPP...",  //
    "PPiPPiPP.",  //
    "PiPAAPPPx",  //
    ".PPAAPPx.",  //
    "PPPPPPPPx",  //
    ".PPxPPxx.",  //
    "..x..x...",  //
};

// The left half of a horse's head seen from the front, the middle column last: ears, a dark
// forelock, a white blaze down the face and a lighter muzzle with nostrils.
// The left half of a horse's head seen from the front, the middle column last: ears, a dark
// forelock, a white blaze down the face and a lighter muzzle with nostrils and a mouth.
constexpr std::string_view kHorseHalf[] = {
    ".k......",  //
    ".rk.....",  //
    ".ork....",  //
    ".ork.kkk",  //
    ".orrkkkk",  //
    ".orrrkkk",  //
    "orrrrrkW",  //
    "orrrrrrW",  //
    "orrrrrrW",  //
    "oKWrrrrW",  //
    "orKrrrrW",  //
    ".orrrrrW",  //
    ".orrrrrW",  //
    "..orrrrW",  //
    "..orrrrW",  //
    "..orrrRW",  //
    "..orrrRW",  //
    "..orrRRW",  //
    "..oRRTWW",  //
    ".oTTTTWW",  //
    ".oTTTTTT",  //
    "oTTkkTTT",  //
    "oTTkkTTT",  //
    ".TTTTTTT",  //
    ".RTTTTkk",  //
    "..RRRRRR",  //
};

// Points of the wreath's left branch, from the bottom middle up round the head.
constexpr std::pair<int, int> kWreath[] = {{28, 34}, {24, 33}, {20, 31}, {17, 28}, {15, 24},
                                           {14, 20}, {14, 16}, {15, 12}, {17, 8},  {19, 5}};

constexpr std::string_view kWreathLeaf[] = {
    ".GG",  //
    "Ggh",  //
    "gh.",  //
};

void wreath_branch(PixelGrid& grid, bool right) {
  auto at = [right](std::pair<int, int> point) {
    return std::pair{right ? 58 - point.first : point.first, point.second};
  };
  for (std::size_t i = 0; i + 1 < std::size(kWreath); ++i) {
    const auto [x0, y0] = at(kWreath[i]);
    const auto [x1, y1] = at(kWreath[i + 1]);
    grid.line(x0, y0, x1, y1, ink('h'));
  }
  for (std::size_t i = 1; i < std::size(kWreath); ++i) {
    const auto [x, y] = at(kWreath[i]);
    // Leaves outside the curve, and inside it at every other point.
    const int outward = right ? 1 : -3;
    grid.stamp(kWreathLeaf, x + outward, y - 2, right);
    if (i % 2 == 0) grid.stamp(kWreathLeaf, x - outward - 2, y - 1, !right);
  }
}

}  // namespace

// The emblem: a brown horse's head with a white blaze inside a green wreath, a golden horseshoe
// and a pink heart on each side and a pink flower where the wreath's branches meet. Its lower
// quarter stays empty: the home screen's title is drawn over it.
PixelGrid draw_emblem() {
  PixelGrid grid = draw_emblem_centre();
  for (const bool right : {false, true}) {
    PixelGrid shoe = grid_of(kSmallHorseshoe, 1);
    shoe.outline(ink('k'));
    grid.blit(shoe, right ? 45 : 1, 16);
    PixelGrid heart = grid_of(kSmallHeart, 1);
    heart.outline(ink('K'));
    grid.blit(heart, right ? 48 : 2, 6);
  }
  return grid;
}

PixelGrid draw_emblem_centre() {
  PixelGrid grid(59, 47);
  wreath_branch(grid, false);
  wreath_branch(grid, true);
  PixelGrid horse = grid_of(mirror_halves(kHorseHalf, true), 1);
  horse.outline(ink('K'));
  grid.blit(horse, 21, 3);
  PixelGrid flower = grid_of(kSmallFlower, 1);
  flower.outline(ink('K'));
  grid.blit(flower, 24, 30);
  return grid;
}
// A block seen from above at an angle: a grass top, the grass hanging over both sides, earth
// below with two stones, the left side lit and the right one in shade, outlined in dark blue.
PixelGrid draw_grass_block() {
  static constexpr std::string_view kBlock[] = {
      ".......dd.......",  //
      ".....ddGGdd.....",  //
      "...ddGLGGGGdd...",  //
      ".ddGGGGGLGGGGdd.",  //
      "dGGLGGGGGGGGGGGd",  //
      "dggGGGGGGGGGGhhd",  //
      "dggggGGGGGGhhhhd",  //
      "dohggggGGhhhhrrd",  //
      "doohoggghhhrkrrd",  //
      "dooooTohhrrRrrrd",  //
      "doTooooorrrrRrrd",  //
      "dooyqooorRrrrrrd",  //
      "dToooororrSrrRrd",  //
      "dooooToorRrrrkrd",  //
      ".ddooToorrRrrdd.",  //
      "...ddooorrrdd...",  //
      ".....ddordd.....",  //
      ".......dd.......",  //
  };
  return grid_of(kBlock);
}
// A brown leather satchel: a dark strap, a lighter flap with a gold clasp over the body.
PixelGrid draw_satchel() {
  static constexpr std::string_view kSatchel[] = {
      "....kkkkkk....",  //
      "...kk....kk...",  //
      "..kk......kk..",  //
      "..k........k..",  //
      ".RkRRRRRRRRkR.",  //
      "RTTTTTTTTTTTTR",  //
      "RToooooooooorR",  //
      "RToooooooooorR",  //
      "RRoooAAAAoorRR",  //
      "RrRRoApkAoRRrR",  //
      "RorrRAAAARrrrR",  //
      "RorrrRkkRrrrrR",  //
      "RorrrrrrrrrrRR",  //
      "RoorrrrrrrrrRR",  //
      ".RRRRRRRRRRRR.",  //
  };
  PixelGrid grid = grid_of(kSatchel, 1);
  grid.outline(ink('K'));
  return grid;
}
// A white kitten sitting, a pink bow on its ear, a speech bubble with a pink heart above it to the
// left and a pink flower at its side; it sits on the status bar, so its paws are at the bottom.
PixelGrid draw_cat() {
  // Left halves, the middle column last.
  static constexpr std::string_view kHeadHalf[] = {
      ".K........",  //
      ".KK.......",  //
      ".KWK......",  //
      ".KiWK.....",  //
      ".KiWWKKKKK",  //
      "KWWWWWWWWW",  //
      "KWWWWWWWWW",  //
      "KWWWWWWWWW",  //
      "KWWKKWWWWW",  //
      "KWWKWWWWWW",  //
      "KWWKKWWWWW",  //
      "KWiiWWWWPP",  //
      "KWWWWWWWWy",  //
      ".KWWWWWWyW",  //
      "..KKWWWWWW",  //
  };
  static constexpr std::string_view kBodyHalf[] = {
      "...KWWWWWW",  //
      "..KWWWWWWW",  //
      "..KWWWWWWW",  //
      ".KWWWWWWWW",  //
      ".KWWWWWWWW",  //
      ".KWWWWWWWW",  //
      "KWWWWWCWWC",  //
      "KWWWWWCWWC",  //
      "KWWWWWCWWC",  //
      "KWWWWWCWWC",  //
      "KWWWWWWyWy",  //
      ".KKKKKKKKK",  //
  };
  static constexpr std::string_view kBubble[] = {
      "..KKKKKKKKKKK..",  //
      ".KWWWWWWWWWWWK.",  //
      "KWWWWWWWWWWWWWK",  //
      "KWWWWPPWPPWWWWK",  //
      "KWWWPiPPPPPWWWK",  //
      "KWWWPiPPPPxWWWK",  //
      "KWWWWPPPPxWWWWK",  //
      "KWWWWWPPxWWWWWK",  //
      "KWWWWWWxWWWWWWK",  //
      ".KWWWWWWWWWWWK.",  //
      "..KKKKKKKWWKK..",  //
      ".........KWK...",  //
      "..........KK...",  //
  };
  static constexpr std::string_view kBow[] = {
      "PP...PP",  //
      "PiP.PiP",  //
      "PiPxPiP",  //
      "PPPxPPP",  //
      "xP...Px",  //
  };
  static constexpr std::string_view kTail[] = {
      "....KK.",  //
      "...KWWK",  //
      "...KWCK",  //
      "....KWK",  //
      "....KWK",  //
      "...KWCK",  //
      "..KWCK.",  //
      ".KWCK..",  //
      "KWCK...",  //
      "KK.....",  //
  };
  static constexpr std::string_view kFlower[] = {
      "..iPi..",  //
      ".iPPPi.",  //
      "PPiAPPx",  //
      "PPAAAPx",  //
      ".xPAPx.",  //
      "..xPx..",  //
      "...F.l.",  //
      ".lfFlf.",  //
      ".fFF...",  //
      "...F...",  //
      "...F...",  //
  };

  PixelGrid grid(36, 39);
  PixelGrid cat(19, 27);
  cat.stamp(kTail, 12, 15);
  cat.stamp(mirror_halves(kBodyHalf, true), 0, 15);
  cat.stamp(mirror_halves(kHeadHalf, true), 0, 0);
  // Shade the fur on the side away from the light.
  cat.bevel(ink('W'), ink('W'), ink('C'));
  cat.stamp(kBow, 3, 2);
  grid.blit(cat, 14, 11);
  grid.stamp(kBubble, 1, 0);
  grid.stamp(kFlower, 4, 27);
  return grid;
}
// The spinner's golden horseshoe, open at the top, with nail holes; lit from the top left and
// centred on its canvas, since the window turns it round the canvas's middle.
PixelGrid draw_horseshoe() {
  static constexpr std::string_view kHorseshoe[] = {
      "..pAAo....pAAo..",  //
      ".pAAAo....pAAAo.",  //
      ".pAkAo....oAkAo.",  //
      "pAAAo......oAAAo",  //
      "pAkAo......oAkAo",  //
      "pAAAo......oAAAo",  //
      "pAAAo......oAAAo",  //
      "pAkAA......AAkAo",  //
      "pAAAAo....oAAAAo",  //
      ".pAAAAo..oAAAAo.",  //
      ".pAkAAAAAAAAkAo.",  //
      "..pAAAAAAAAAAo..",  //
      "...pAAAkAAAoo...",  //
      "....ooooooooo...",  //
      ".....oooooo.....",  //
  };
  PixelGrid grid = grid_of(kHorseshoe, 1);
  grid.outline(ink('k'));
  return grid;
}
// Full signal: three green bars rising from left to right, each outlined in ink with a light left
// edge and top and a darker right edge. The two-bar and one-bar icons are SVGs drawn on the same
// three-pixel cells.
PixelGrid draw_signal_3() {
  PixelGrid grid(21, 18);
  const int heights[] = {7, 12, 17};
  for (int i = 0; i < 3; ++i) {
    const int x = 1 + 7 * i;
    const int y = 18 - heights[i];
    grid.fill_rect(x, y, 5, heights[i], ink('K'));
    grid.fill_rect(x + 1, y + 1, 3, heights[i] - 2, ink('G'));
    grid.fill_rect(x + 1, y + 1, 1, heights[i] - 2, ink('L'));
    grid.fill_rect(x + 1, y + 1, 3, 1, ink('L'));
    grid.fill_rect(x + 3, y + 2, 1, heights[i] - 3, ink('g'));
  }
  return grid;
}
// The Play button's texture, fully opaque: a band of bright and dark grass along the top whose
// lower edge is ragged, over earth made of light and dark brown squares with a few grey stones.
// The button stretches it without smoothing, so its cells stay about four pixels wide.
PixelGrid draw_play_texture() {
  constexpr int kWidth = 120;
  constexpr int kHeight = 34;
  PixelGrid grid(kWidth, kHeight);
  Dice dice(0x9a55);
  // Earth in squares of two by two cells.
  for (int y = 0; y < kHeight; y += 2) {
    for (int x = 0; x < kWidth; x += 2) {
      const int roll = dice.below(20);
      const char earth = roll < 10 ? 'r' : (roll < 16 ? 'R' : (roll < 19 ? 'o' : 'k'));
      grid.fill_rect(x, y, 2, 2, ink(earth));
      if (earth == 'o' && dice.chance(1, 2)) grid.set(x, y, ink('T'));
    }
  }
  // Stones: small grey clusters lit at the top left.
  for (int i = 0; i < 9; ++i) {
    const int x = 2 + dice.below(kWidth - 6);
    const int y = 14 + dice.below(kHeight - 17);
    const int w = 2 + dice.below(2);
    grid.fill_rect(x, y, w, 2, ink('y'));
    grid.set(x, y, ink('Q'));
    grid.fill_rect(x + 1, y + 1, w - 1, 1, ink('q'));
    grid.set(x + w - 1, y + 1, ink('S'));
  }
  // Grass: the band's depth changes every two or three columns; some columns drip further.
  int x = 0;
  while (x < kWidth) {
    const int run = 2 + dice.below(2);
    const int depth = 6 + dice.below(4);
    for (int col = x; col < std::min(kWidth, x + run); ++col) {
      for (int y = 0; y < depth; ++y) {
        const int roll = dice.below(12);
        grid.set(col, y, ink(roll < 7 ? 'G' : (roll < 10 ? 'g' : (roll < 11 ? 'L' : 'h'))));
      }
      grid.set(col, depth - 1, ink('g'));
      grid.set(col, depth, ink('h'));
      if (dice.chance(1, 6)) grid.fill_rect(col, depth + 1, 1, 1 + dice.below(2), ink('h'));
    }
    x += run;
  }
  // A lighter top edge, as on a block lit from above.
  for (int col = 0; col < kWidth; ++col) {
    if (dice.chance(2, 3)) grid.set(col, 0, ink('L'));
  }
  return grid;
}

}  // namespace art

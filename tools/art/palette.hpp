// The one palette every picture is drawn in: the colours the window's screens use (panel navies,
// the amber-brown borders, the greens of buttons and progress, the cream texts, the warm error
// and close-button tones), each with the letter that stands for it in sprite rows.
#pragma once

#include <cstdint>
#include <optional>

namespace art {

// 0xAARRGGBB; 0 is a transparent cell.
using Colour = std::uint32_t;

inline constexpr Colour kClear = 0;

struct PaletteEntry {
  char letter;
  Colour colour;
};

// Letters: '.' and ' ' are transparent; every other letter of a sprite row must be listed here.
inline constexpr PaletteEntry kPalette[] = {
    {'K', 0xff020c17},  // ink: outlines, the tiles' near-black silhouette
    {'N', 0xff071524},  // night: the window's own background
    {'d', 0xff081827},  // deep navy: inner panels
    {'n', 0xff112a3d},  // navy: the sign-in frame's panel
    {'v', 0xff183044},  // navy, lighter: the open account card
    {'t', 0xff12374b},  // dark teal
    {'b', 0xff286079},  // blue
    {'B', 0xff4b8490},  // light blue: bevels
    {'E', 0xff29485b},  // slate, dark: track borders
    {'s', 0xff31546a},  // slate: the status bar's border
    {'S', 0xff4e6c7e},  // steel: button borders
    {'q', 0xff8eacb0},  // grey blue: fold shading
    {'Q', 0xffadbdba},  // light grey
    {'y', 0xffa9b3b8},  // grey: secondary texts
    {'C', 0xffdfdcc3},  // cream, dim: the paper plane
    {'c', 0xffe9e3cf},  // cream: main texts
    {'p', 0xfffff5d9},  // paper: the plane's lit edge
    {'W', 0xfffff9e9},  // white: button captions
    {'L', 0xffb9dc62},  // pale green: the Play button's inset line
    {'G', 0xff97d13e},  // green: accent, focus borders
    {'g', 0xff74ae2a},  // green: progress fill, primary buttons
    {'h', 0xff4d7d1d},  // dark green: pressed primary buttons
    {'l', 0xff9ab348},  // leaf, light: vine ornaments
    {'f', 0xff63852d},  // leaf
    {'F', 0xff30462b},  // leaf, dark
    {'o', 0xffb57a3a},  // amber brown: tile borders, the open card's border
    {'T', 0xffb0834d},  // tan: frame highlights
    {'r', 0xff735439},  // brown: the icon frames
    {'R', 0xff684e37},  // brown, darker: the sign-in frame's band
    {'k', 0xff382514},  // bark: the Play button's border
    {'A', 0xffe8bf50},  // amber: the medium signal
    {'i', 0xffefb39b},  // pink, light: the close glyph
    {'j', 0xffef9d84},  // pink: error messages
    {'P', 0xffef9278},  // coral pink: the weak signal
    {'x', 0xffa65c45},  // rust: the error border
    {'M', 0xff713528},  // maroon: the pressed close button
    {'m', 0xff51291f},  // maroon, dark: the hovered close button
};

// The colour a sprite letter stands for; nothing for a letter outside the palette.
std::optional<Colour> colour_of(char letter);

// The palette colour of a letter; the program stops with a message for an unknown letter
// (sprite data is part of the program, so that is a programming error).
Colour ink(char letter);

}  // namespace art

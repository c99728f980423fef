// The program's icon, "quorvale.ico": the emblem's middle (wreath, horse's head, flower) on a
// square transparent canvas, at every size Windows asks for, each stored as a PNG image.
#pragma once

#include <QByteArray>
#include <QImage>
#include <array>
#include <expected>
#include <filesystem>
#include <string>

namespace art {

// The sizes in the icon file, smallest first (pixels, square).
inline constexpr std::array<int, 7> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The icon at one size (ARGB32, not premultiplied).
QImage render_icon(int size);

// The whole ICO file: the header, one directory entry per size and the PNG images.
QByteArray icon_file();

// Writes the ICO file (its folder must exist); the error names the file.
std::expected<void, std::string> write_icon(const std::filesystem::path& path);

}  // namespace art

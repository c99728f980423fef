// The window's pictures: file name, canvas size and how each is drawn; rendering and writing.
#pragma once

#include <QImage>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tools/art/pixel_grid.hpp"

namespace art {

struct Picture {
  std::string_view file_name;
  int width;
  int height;
  // Every pixel opaque; otherwise what the drawing leaves empty is transparent.
  bool opaque;
  PixelGrid (*draw)();
};

// Every PNG picture of the window, in a fixed order.
std::span<const Picture> pictures();

// The picture's grid scaled to its canvas (ARGB32, not premultiplied).
QImage render(const Picture& picture);

// Renders every picture into the folder (created when missing), replacing files of the same
// name; the error names the file that could not be written.
std::expected<void, std::string> write_pictures(const std::filesystem::path& folder);

}  // namespace art

/*
 * Ties each PNG's file name and canvas size to the function that draws it, and turns that table
 * into files. For every row, write_pictures has render call the row's draw function and scale the
 * returned grid to the canvas, then saves the result as a PNG. The first failure ends the run, and
 * the pictures saved before it stay in the folder.
 */
#include "tools/art/pictures.hpp"

#include <QString>
#include <system_error>

#include "tools/art/home_art.hpp"
#include "tools/art/window_art.hpp"

namespace art {
namespace {

constexpr Picture kPictures[] = {
    {"background.png", 1672, 941, false, draw_background},
    {"avatar.png", 292, 260, false, draw_avatar},
    {"gear.png", 98, 95, false, draw_gear},
    {"panel_frame.png", 1644, 957, false, draw_panel_frame},
    {"emblem.png", 531, 422, false, draw_emblem},
    {"grass_block.png", 292, 323, false, draw_grass_block},
    {"satchel.png", 360, 379, false, draw_satchel},
    {"cat.png", 506, 547, false, draw_cat},
    {"horseshoe.png", 270, 253, false, draw_horseshoe},
    {"signal_3.png", 63, 54, false, draw_signal_3},
    {"play_texture.png", 3840, 1080, true, draw_play_texture},
};

}  // namespace

std::span<const Picture> pictures() { return kPictures; }

QImage render(const Picture& picture) {
  return picture.draw().to_image(picture.width, picture.height);
}

std::expected<void, std::string> write_pictures(const std::filesystem::path& folder) {
  std::error_code error;
  // For a folder that already exists this returns false without an error, so the error code is
  // tested and not the result.
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  }
  for (const Picture& picture : pictures()) {
    const std::filesystem::path path = folder / picture.file_name;
    // Quality 0 asks for the strongest compression; the pixels are the same at any quality.
    if (!render(picture).save(QString::fromStdString(path.string()), "PNG", 0)) {
      return std::unexpected("cannot write " + path.string());
    }
  }
  return {};
}

}  // namespace art

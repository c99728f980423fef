// The review sheet: every picture of the images folder on one page, each with its file name and
// size, and the pictures put together at the sizes the window shows them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace art {

// Needs a QGuiApplication (the labels are text). Fails when a picture does not load or the
// sheet cannot be written.
std::expected<void, std::string> draw_sheet(const std::filesystem::path& images,
                                            const std::filesystem::path& sheet);

}  // namespace art

#pragma once
// A write of one of the window's properties, by the property's name: what the pure presentation
// functions of the screens give and the shell applies on the UI thread (`apply_writes`).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desktop {

using WindowValue = std::variant<bool, std::int32_t, float, std::string>;

// One write of a window property, by the property's name.
struct WindowWrite {
  std::string_view property;
  WindowValue value;
  bool operator==(const WindowWrite&) const = default;
};

using WindowWrites = std::vector<WindowWrite>;

}  // namespace desktop

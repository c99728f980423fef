#pragma once
// The small world the local server serves in the tests, made once per test program.
#include <filesystem>
#include <stdexcept>

#include "tools/devserver/server.hpp"

namespace desktop_test {

inline const std::filesystem::path& small_world() {
  static const std::filesystem::path folder = [] {
    auto world = devserver::small_test_world();
    if (!world) throw std::runtime_error(world.error());
    return *world;
  }();
  return folder;
}

}  // namespace desktop_test

#pragma once
// What the vanilla runtime validation found missing: one entry per file the launch needs that is
// not on disk.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "core/errors/error_support.hpp"

namespace launcher_core {

struct MissingComponent {
  struct ClientJar {
    std::filesystem::path path;
    bool operator==(const ClientJar&) const = default;
  };
  struct Library {
    std::string library_name;
    std::filesystem::path path;
    bool operator==(const Library&) const = default;
  };
  struct NativeJar {
    std::string library_name;
    std::string classifier;
    std::filesystem::path path;
    bool operator==(const NativeJar&) const = default;
  };
  struct AssetsRoot {
    std::filesystem::path path;
    bool operator==(const AssetsRoot&) const = default;
  };
  using Variant = std::variant<ClientJar, Library, NativeJar, AssetsRoot>;

  template <AlternativeOf<Variant> V>
  MissingComponent(V component) : value(std::move(component)) {}  // NOLINT: implicit by design

  // `path` is the expected filesystem path of the missing file.
  Variant value;

  bool operator==(const MissingComponent&) const = default;
};

struct RuntimeValidationResult {
  std::vector<MissingComponent> missing_components;

  bool operator==(const RuntimeValidationResult&) const = default;
};

// `Library { library_name: "a:b:1", path: "/x" }`
std::string debug_value(const MissingComponent& component);
// `RuntimeValidationResult { missing_components: [ClientJar { path: "/x" }] }`
std::string debug_value(const RuntimeValidationResult& result);

}  // namespace launcher_core

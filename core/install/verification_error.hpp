#pragma once
// Errors of the installation checks: the installation root, the paths a pack manifest names and
// the files they lead to.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"

namespace launcher_core {

// Why a path named by a manifest was refused. `ReservedComponent` is refused only where Windows
// path rules apply: a device name (CON, NUL, COM1, ... with any extension), a component ending
// in "." or " ", or a ":" (it would write to a device, alias another file or open an alternate
// data stream).
enum class ManifestPathReason {
  Empty,
  Absolute,
  ParentTraversal,
  AmbiguousComponent,
  ReservedComponent
};

// "path is empty", "path is absolute", ...
std::string_view to_string(ManifestPathReason reason);
// The variant name: `ParentTraversal`.
std::string debug_value(ManifestPathReason reason);

// Fields named `path` of type std::string hold the path as written in the manifest; fields of
// type std::filesystem::path hold filesystem paths.
class VerificationError final : public Error {
 public:
  struct RootDirectory {
    std::filesystem::path path;
    IoError source;
  };
  struct RootIsNotDirectory {
    std::filesystem::path path;
  };
  struct InvalidManifestPath {
    std::string path;
    ManifestPathReason reason;
  };
  struct PathEscapesRoot {
    std::string path;
    std::filesystem::path resolved_path;
  };
  struct InspectPath {
    std::filesystem::path path;
    IoError source;
  };
  struct OpenFile {
    std::filesystem::path path;
    IoError source;
  };
  struct ReadFile {
    std::filesystem::path path;
    IoError source;
  };
  struct InvalidSha256 {
    std::string path;
    std::string sha256;
  };
  using Variant = std::variant<RootDirectory, RootIsNotDirectory, InvalidManifestPath,
                               PathEscapesRoot, InspectPath, OpenFile, ReadFile, InvalidSha256>;

  template <AlternativeOf<Variant> V>
  VerificationError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  const Error* cause() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

}  // namespace launcher_core

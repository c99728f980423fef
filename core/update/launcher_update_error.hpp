#pragma once
// The launcher self-update's error. Its texts are shown to the player; no variant hands on a
// cause (the errors it holds are part of the text).

#include <cstdint>
#include <string>
#include <variant>

#include "core/errors/error_support.hpp"
#include "core/errors/errors.hpp"
#include "core/errors/foreign_errors.hpp"

namespace launcher_core {

class LauncherUpdateError final : public Error {
 public:
  struct Unavailable {
    HttpError value;
  };
  // The status number alone.
  struct HttpStatus {
    std::uint16_t value = 0;
  };
  struct InvalidMetadata {};
  struct SizeMismatch {};
  struct ChecksumMismatch {};
  struct InvalidArchive {
    ZipError value;
  };
  struct UnexpectedArchiveLayout {};
  struct Io {
    IoError value;
  };
  struct Cancelled {};
  struct TaskFailed {};
  using Variant =
      std::variant<Unavailable, HttpStatus, InvalidMetadata, SizeMismatch, ChecksumMismatch,
                   InvalidArchive, UnexpectedArchiveLayout, Io, Cancelled, TaskFailed>;

  template <AlternativeOf<Variant> V>
  LauncherUpdateError(V value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  std::string debug() const override;

 private:
  Variant value_;
};

}  // namespace launcher_core

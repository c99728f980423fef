#pragma once
// The shared shape of every error value of the launcher: a display text, an optional cause that
// the error owns and lends out, and a diagnostic form. Failures travel as values
// (std::expected<T, ModuleError>); no exception crosses a module boundary.

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace launcher_core {

class Error {
 public:
  virtual ~Error() = default;
  // The display text: English (Russian for the few player-facing enums), without decoration.
  virtual std::string message() const = 0;
  // The error that caused this one, owned by this error; nullptr when there is none.
  virtual const Error* cause() const { return nullptr; }
  // The structural text: variant name and fields.
  virtual std::string debug() const = 0;
};

// A failure as the player sees it.
struct FailureReport {
  std::string message;
  std::string output_tail;

  bool operator==(const FailureReport&) const = default;
};

// The error's display text, then at most 8 examined causes, each appended after
// "\nПричина: " unless its text is empty or already occurs in the text built so far.
FailureReport format_error_chain(const Error& error);

// An owning, copyable pointer for errors that hold another error by value (recursive or
// incomplete types). Never null once constructed from a value.
template <class T>
class Box {
 public:
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  const T& operator*() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  T* operator->() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

// A copyable holder of any error value, for errors that wrap an error of another module by
// its interface. `as<E>()` gives the concrete error when it is one.
class AnyError final : public Error {
 public:
  template <class E>
    requires std::derived_from<std::remove_cvref_t<E>, Error>
  AnyError(E error)  // NOLINT: implicit by design
      : inner_(std::make_shared<const std::remove_cvref_t<E>>(std::move(error))) {}

  std::string message() const override { return inner_->message(); }
  const Error* cause() const override { return inner_->cause(); }
  std::string debug() const override { return inner_->debug(); }

  const Error& get() const { return *inner_; }
  template <class E>
  const E* as() const {
    return dynamic_cast<const E*>(inner_.get());
  }

 private:
  std::shared_ptr<const Error> inner_;
};

// Builds the diagnostic form of a struct variant: `Name { a: 1, b: "x" }`; a struct without
// fields prints its name alone.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : text_(name) {}
  // Appends one field whose value is already in diagnostic form.
  DebugStruct& field(std::string_view name, std::string_view value);
  std::string finish() const;

 private:
  std::string text_;
  bool any_ = false;
};

// Builds the diagnostic form of a tuple variant: `Name(payload)`.
std::string debug_tuple(std::string_view name, std::string_view payload);

}  // namespace launcher_core

#pragma once
// SHA-1 and SHA-256 digests as lower-case hexadecimal text.

#include <memory>
#include <string>
#include <string_view>

namespace launcher_core {

enum class DigestKind { Sha1, Sha256 };

// An incremental digest.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything given so far, as lower-case hexadecimal; ends the digest.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// True when the text is exactly `length` hexadecimal digits of either case.
bool is_hex_digest(std::string_view text, std::size_t length);

}  // namespace launcher_core

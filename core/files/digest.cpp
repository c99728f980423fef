/*
 * Computes SHA-1 and SHA-256 digests through OpenSSL's EVP interface. The constructor starts a
 * context, update feeds it in pieces and finish_hex ends it, so no update may follow. The one-shot
 * helpers run that sequence on a single text.
 */
#include "core/files/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace launcher_core {

struct Digest::State {
  EVP_MD_CTX* context = nullptr;
  // EVP_MD_CTX_free accepts null, so a failed allocation needs no special case.
  ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  const EVP_MD* md = kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256();
  // state_ is already built here, so throwing still frees the context.
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, md, nullptr) != 1) {
    throw std::runtime_error("digest initialisation failed");
  }
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Digest::finish_hex() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, out, &length);
  std::string text;
  text.reserve(length * 2);
  // High half first: byte 0xAF becomes "af".
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[out[i] >> 4];
    text += kHex[out[i] & 0xF];
  }
  return text;
}

std::string sha1_hex(std::string_view bytes) {
  Digest digest(DigestKind::Sha1);
  digest.update(bytes);
  return digest.finish_hex();
}

std::string sha256_hex(std::string_view bytes) {
  Digest digest(DigestKind::Sha256);
  digest.update(bytes);
  return digest.finish_hex();
}

bool is_hex_digest(std::string_view text, std::size_t length) {
  // The length is checked first, so a wrong-sized text is refused unread.
  if (text.size() != length) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace launcher_core

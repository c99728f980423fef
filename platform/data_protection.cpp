/*
 * Gives the data protection failures an error category of their own, so that a DataProtectionError
 * can travel as a std::error_code and still yield its message. make_error_code pairs the enum's
 * number with the one category object.
 */
#include "platform/data_protection.hpp"

namespace platform {

namespace {

class DataProtectionCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "data protection"; }
  std::string message(int value) const override {
    switch (static_cast<DataProtectionError>(value)) {
      case DataProtectionError::InputTooLarge:
        return "out of range integral type conversion attempted";
      case DataProtectionError::InvalidKeyFile:
        return "the data protection key file is not a private 32-byte file of this user";
      case DataProtectionError::NotProtectedData:
        return "the data is not in the protected form";
      case DataProtectionError::AuthenticationFailed:
        return "the data was protected for another user or has been changed";
      case DataProtectionError::CryptoFailure:
        return "the cryptographic library failed";
    }
    // Reached for a number outside the enum, such as 0, since an error_code can carry any int.
    return "unknown data protection error";
  }
};

}  // namespace

const std::error_category& data_protection_category() {
  // Error categories compare by address, so every code must refer to this single object, built on
  // first use.
  static const DataProtectionCategory category;
  return category;
}

std::error_code make_error_code(DataProtectionError error) {
  return {static_cast<int>(error), data_protection_category()};
}

}  // namespace platform

#pragma once
// A certificate authority made up on the spot for TLS tests: an EC P-256 root and server
// certificates it signs, all in memory as PEM text. Nothing is read from or written to disk.

#include <string>
#include <vector>

namespace test_support {

// A server's certificate chain and private key, both PEM.
struct TlsIdentity {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

class TestCertificateAuthority {
 public:
  // Generates a new root key and a self-signed root certificate valid from yesterday to
  // tomorrow. Throws std::runtime_error when OpenSSL fails.
  explicit TestCertificateAuthority(std::string common_name = "Launcher Test Root");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The root certificate, PEM.
  const std::string& certificate_pem() const { return certificate_pem_; }

  // A new server key and a certificate for these names (subjectAltName DNS and IP entries),
  // signed by this root.
  TlsIdentity issue_server(const std::vector<std::string>& dns_names = {"localhost"},
                           const std::vector<std::string>& ip_addresses = {"127.0.0.1"}) const;

 private:
  struct State;
  State* state_;
  std::string certificate_pem_;
};

}  // namespace test_support

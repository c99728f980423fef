/*
 * Makes a throwaway certificate authority in memory with OpenSSL. The constructor generates the
 * root key and certificate and keeps both in State, and each issue_server call makes a fresh key
 * and has the root key sign a certificate for it. Both paths fill a blank certificate with
 * new_certificate, then set the issuer, add extensions and sign. Signing has to come last, because
 * the signature covers all the fields before it. Failed OpenSSL steps become exceptions through
 * check.
 */
#include "tests/support/test_ca.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace test_support {
namespace {

// The deleters let unique_ptr release OpenSSL objects when check throws halfway through;
// unique_ptr doesn't call them for null.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

// Parses `value` in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context
// supplies both certificates, because "hash" is computed from the subject's public key and
// "keyid:always" is taken from the issuer's key identifier. The public key must therefore be set
// before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding worked, and
  // before check can throw.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  check(ok, "adding a certificate extension");
}

CertPtr new_certificate(const std::string& common_name, EVP_PKEY* key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "RAND_bytes");
  // Clearing the top bit (0xFF becomes 0x7F) lets the positive serial fit in 16 DER bytes, with no
  // leading zero byte needed to mark the sign.
  serial_bytes[0] &= 0x7F;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  check(serial != nullptr, "serial number");
  // Writes into the serial the certificate already owns, so only the BIGNUM needs freeing.
  ASN1_INTEGER* asn1_serial = BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  check(asn1_serial != nullptr, "serial number");
  // Starting a day back tolerates clocks that disagree a little.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600) != nullptr, "notAfter");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject name");
  check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
  return cert;
}

std::string to_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO and go away with it, so they are copied out.
  return std::string(data, static_cast<std::size_t>(length));
}

std::string to_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase: the key is written unencrypted.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

struct TestCertificateAuthority::State {
  KeyPtr key;
  CertPtr cert;
};

// The destructor doesn't run for an object whose constructor threw, so the catch block has to
// delete the state itself.
TestCertificateAuthority::TestCertificateAuthority(std::string common_name) : state_(new State) {
  try {
    state_->key = new_key();
    state_->cert = new_certificate(common_name, state_->key.get());
    X509* cert = state_->cert.get();
    // Issuer and subject are the same name, which makes this root self-issued.
    check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer name");
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // issue_server's authority key identifier refers to this value, so the root must carry it.
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    check(X509_sign(cert, state_->key.get(), EVP_sha256()) > 0, "signing the root");
    certificate_pem_ = to_pem(cert);
  } catch (...) {
    delete state_;
    throw;
  }
}

TestCertificateAuthority::~TestCertificateAuthority() { delete state_; }

TlsIdentity TestCertificateAuthority::issue_server(
    const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const {
  KeyPtr key = new_key();
  // The common name is the first DNS name, else the first IP address, else "server".
  std::string common_name = dns_names.empty()
                                ? (ip_addresses.empty() ? "server" : ip_addresses.front())
                                : dns_names.front();
  CertPtr cert = new_certificate(common_name, key.get());
  X509* root = state_->cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(root)) == 1, "issuer name");
  std::string alt_names;
  for (const auto& dns : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(cert.get(), root, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), root, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), root, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), root, NID_authority_key_identifier, "keyid:always");
  if (!alt_names.empty()) add_extension(cert.get(), root, NID_subject_alt_name, alt_names);
  check(X509_sign(cert.get(), state_->key.get(), EVP_sha256()) > 0, "signing a server certificate");
  // The server's certificate comes first and its issuer after it, the order TLS uses for a chain.
  return TlsIdentity{to_pem(cert.get()) + certificate_pem_, to_pem(key.get())};
}

}  // namespace test_support

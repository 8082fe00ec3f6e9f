/*
 * Builds a throwaway root, a localhost certificate signed by it and a self-signed localhost
 * certificate with OpenSSL, then writes them as PEM files into a new temporary folder.
 * make_test_certificates() drives the work: each certificate gets a fresh key of its own,
 * make_cert() fills it in and signs it, and the write helpers store the results. A failed check
 * prints the step's name and aborts, so no error comes back to the caller. The returned object
 * owns the folder and deletes it when destroyed.
 */
#include "fakes/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace zt::fakes {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) die(what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// `cert` must already hold its public key, because the "hash" value of the subject key identifier
// is computed from it through the context. X509_add_ext stores a copy, so the extension made here
// is still freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  check(X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(ext);
}

// `issuer` null: self-signed.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
               long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509* c = cert.get();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(c, 2) == 1, "X509_set_version");
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
  // behind; it ends 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24);
  check(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  // A self-signed certificate names itself as issuer, so its subject has to be filled in before
  // this.
  check(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1, "X509_set_issuer_name");
  X509* signer = issuer ? issuer : c;
  if (is_ca) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(c, signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    add_extension(c, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // The signature covers the fields and extensions set above, so signing comes last.
  check(X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "fopen");
  check(PEM_write_X509(f, cert) == 1, "PEM_write_X509");
  std::fclose(f);
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "fopen");
  // Without a cipher the key is written unencrypted, so it loads without a password.
  check(PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write_PrivateKey");
  std::fclose(f);
}

}  // namespace

TestCertificates::TestCertificates(TestCertificates&& other) noexcept
    : folder(std::move(other.folder)),
      ca_file(std::move(other.ca_file)),
      server_cert(std::move(other.server_cert)),
      server_key(std::move(other.server_key)),
      untrusted_cert(std::move(other.untrusted_cert)),
      untrusted_key(std::move(other.untrusted_key)) {
  // A moved-from path has no guaranteed value; clearing it keeps the old object's destructor from
  // deleting the folder the new one owns.
  other.folder.clear();
}

TestCertificates::~TestCertificates() {
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

TestCertificates make_test_certificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zt-test-ca-XXXXXX").string();
  // mkdtemp replaces the X's inside `pattern` itself, so the folder's real name can be read from
  // it only afterwards.
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  TestCertificates out;
  out.folder = pattern;
  out.ca_file = out.folder / "ca.pem";
  out.server_cert = out.folder / "server.pem";
  out.server_key = out.folder / "server.key";
  out.untrusted_cert = out.folder / "untrusted.pem";
  out.untrusted_key = out.folder / "untrusted.key";

  Key ca_key = new_key();
  Cert ca = make_cert(ca_key.get(), "zav-tiller test root", nullptr, nullptr, true, 1);
  Key server_key = new_key();
  Cert server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false, 2);
  Key stray_key = new_key();
  Cert stray = make_cert(stray_key.get(), "localhost", nullptr, nullptr, false, 3);

  write_cert(out.ca_file, ca.get());
  write_cert(out.server_cert, server.get());
  write_key(out.server_key, server_key.get());
  write_cert(out.untrusted_cert, stray.get());
  write_key(out.untrusted_key, stray_key.get());
  return out;
}

}  // namespace zt::fakes

// A certificate authority made when a test runs: a root, a server certificate it signed for
// localhost and 127.0.0.1, and a self-signed certificate nobody trusts. Tests hand the root's file
// to the client under test, so TLS verification stays fully on and still passes against the fakes.
#pragma once

#include <filesystem>
#include <string>

namespace zt::fakes {

struct TestCertificates {
  std::filesystem::path folder;       // removed with the object
  std::filesystem::path ca_file;      // the root, PEM
  std::filesystem::path server_cert;  // signed by the root; DNS localhost, IP 127.0.0.1
  std::filesystem::path server_key;
  std::filesystem::path untrusted_cert;  // the same names, self-signed
  std::filesystem::path untrusted_key;

  TestCertificates() = default;
  TestCertificates(TestCertificates&&) noexcept;
  TestCertificates& operator=(TestCertificates&&) = delete;
  TestCertificates(const TestCertificates&) = delete;
  ~TestCertificates();
};

// Writes fresh keys and certificates into a new temporary folder; aborts the test program when
// OpenSSL fails (a broken test environment, not a test result).
[[nodiscard]] TestCertificates make_test_certificates();

}  // namespace zt::fakes

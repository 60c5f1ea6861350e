#pragma once
// Keys and certificates for the TLS tests, made by tests/common/make-test-certs
// (the openssl command) in a folder of the test: ca, server (localhost,
// 127.0.0.1, ::1), alice (CN and DNS alice), bob, expired, other-ca and
// stranger (CN alice, from other-ca), each as NAME.pem and NAME.key.
#include <string>

namespace vesper::test {

// Makes them in folder (ending with "/"); false when the script failed.
bool makeTestCertificates(const std::string& folder);

} // namespace vesper::test

#pragma once
// The keys and certificates that tests/common/make-test-certs makes (ca.pem,
// server.pem, alice.pem, ... with their .key files), made once for the test
// program in a temporary folder that goes with it.
#include <string>

namespace vesper::test {

// The path of one of them, "server.pem" say.
std::string testCertificate(const std::string& name);

} // namespace vesper::test

#pragma once

#include <string>

namespace wlk::test {

// Certificates made once per test process, as PEM files in a temporary
// directory that is removed at exit.
//
//   const auto& ca = wlk::test::testCA();
//   options.caBundle = ca.caFile;             // trust the test CA
//   HttpsServer server;                       // serves ca.serverCert / ca.serverKey
//   HttpsServer rogue(HttpsServer::Identity::Untrusted);  // fails verification
//
// The server certificates name "localhost", 127.0.0.1 and ::1.
struct TestCA {
    std::string directory;

    std::string caFile; // trusted test root (PEM), for HttpOptions::caBundle
    std::string serverCert; // leaf signed by the trusted root
    std::string serverKey;

    std::string untrustedCaFile; // a second root nobody trusts
    std::string untrustedServerCert;
    std::string untrustedServerKey;
};

// The process-wide certificates, made on first use (thread-safe).
const TestCA& testCA();

} // namespace wlk::test

// Certificates for tests, generated with openssl at test time (EC P-256 keys):
// a test CA, a server certificate for "sip.velmora.test", "localhost" and 127.0.0.1 signed by it,
// a certificate for another host name signed by it, and an unrelated CA with a server
// certificate of its own, and test CA certificates naming 127.0.0.1 only in their common name
// (with no subjectAltName, or with one for another host), and an expired one, for negative tests.
// In a temporary folder, or in the folder VELMORA_TEST_PKI_DIR names (files already there are kept).
#pragma once

#include <QString>

namespace velmora::test {

struct TestPki {
    QString dir;
    QString caFile;           // trusted test CA
    QString caKey;
    QString serverCert;       // sip.velmora.test, localhost, 127.0.0.1 (test CA)
    QString serverKey;
    QString wrongNameCert;    // wrong.velmora.test only (test CA)
    QString wrongNameKey;
    QString otherCaFile;      // unrelated CA
    QString otherServerCert;  // same names as serverCert, signed by the unrelated CA
    QString otherServerKey;
    QString commonNameOnlyCert;  // 127.0.0.1 in the subject's CN only, no subjectAltName (test CA)
    QString commonNameOnlyKey;
    QString wildcardCert;        // *.desk.velmora.test (test CA)
    QString otherNameOurCommonNameCert;  // subjectAltName wrong.velmora.test, CN 127.0.0.1 (test CA)
    QString otherNameOurCommonNameKey;
    QString expiredCert;         // serverCert's names, expired a day ago (test CA)
    QString expiredKey;

    // Generated once per process; fatal when openssl fails.
    static const TestPki &shared();
};

}  // namespace velmora::test

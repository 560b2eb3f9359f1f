#pragma once

#include <string>
#include <vector>

// Edits of DER structures, for tests that hand readers the malformed input an outsider can send.
namespace korvo::plugin::testsupport {

// The certificate's DER with the parameters of its outer signature algorithm replaced by `parameters` (their whole
// encoding; empty for none). The signed part stays as it was.
std::string withSignatureParameters(const std::string& certificate, const std::string& parameters);

// Encodings of a certificate's signature parameters, and whether OpenSSL writes a certificate carrying them back as
// bytes that read as that certificate again: it reads parameters tagged end-of-contents and writes them as a bare
// 00 00 that no reader takes.
struct SignatureParameters {
    const char* name;
    std::string encoding;
    bool writtenBack;
};
const std::vector<SignatureParameters>& signatureParameterCases();

}  // namespace korvo::plugin::testsupport

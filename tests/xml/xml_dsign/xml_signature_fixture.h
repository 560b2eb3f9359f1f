#pragma once

#include "gost_test_provider.h"
#include "recording_provider.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"
#include "shared/converter.h"
#include "xml_dsign/xml_dsign.h"

#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// What the suites of whole XML signatures share: a request document, a GOST key in the test process with a
// certificate for it, signing and verifying with them, and the independent way of re-signing a changed SignedInfo.
namespace korvo::plugin::xml_test {

// A request as systems exchange them: a default namespace, elements that undeclare it, once and again below (which
// the library's exclusive canonicaliser renders other than the recommendation), text in Cyrillic, and elements that
// carry their own Id.
inline const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<r:Request xmlns:r="urn://example/request" xmlns="urn://example/default" xmlns:unused="urn:unused">
  <Sender xmlns="">Иванов Иван Иванович</Sender>
  <r:Body Id="body-1"><Item amount="1 000">первый</Item><Plain xmlns=""><Deep xmlns="">глубоко</Deep></Plain></r:Body>
  <r:Data Id="data-1"><Value>второй</Value></r:Data>
  <r:Tail/>
</r:Request>
)";

inline std::string text(const xml::XmlDocument& doc) {
    return doc.content<std::string>(xml::XmlDocument::Encoding::Utf8, false);
}

// The rows of a verification as their validity, or the error code it ended with.
struct Answer {
    std::vector<bool> valid;
    int error = 0;
};
bool operator==(const Answer& a, const Answer& b);
std::ostream& operator<<(std::ostream& out, const Answer& answer);
Answer answerOf(const std::function<std::vector<xml::SignatureInfo>()>& verify);
// The text attached to the error the verification ended with; empty when it did not end with one.
std::string refusalText(const std::function<std::vector<xml::SignatureInfo>()>& verify);

// The heap bytes in use: as the sanitizers' allocator counts them (memory freed into its quarantine is not), else as
// the C library does.
std::size_t heapInUse();

// The bytes with the first occurrence of `from` replaced.
std::string changed(std::string bytes, const std::string& from, const std::string& to);

// The bytes from the first `open` to the first `close` after it, both included.
std::string between(const std::string& bytes, const std::string& open, const std::string& close);

// A Transform element of the algorithm.
std::string transformOf(const char* uri);

// Our SMEV form of the document's bytes.
std::string smevFormOf(const std::string& bytes);

class XmlSignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // The provider's key with its certificate, as a back end's certificate is.
    static boost::shared_ptr<crypto::testing::FakeCertificate> certificate(
        const std::string& hashOid = oid::cpGostR3411_12_256);

    static xml::Verifier verifier();
    static std::vector<xml::SignatureInfo> verify(const std::string& bytes);
    // The answer of a check on each road: the document read as a stream, and parsed.
    static Answer streamed(const std::string& bytes);
    static Answer parsed(const std::string& bytes);

    // Signs the document with the context; the receiving element by XPath, the element to sign by XPath.
    static std::string sign(const std::string& bytes, const xml::SignatureContext& context,
                            const boost::shared_ptr<crypto::ICertificate>& signer = certificate());

    // Signs the document as a signing request does (xml::signDocument): read, canonicalised first when the context
    // names a canonicalisation, signed in place and written back in the encoding it declares.
    static std::string signRequest(const std::string& bytes, const xml::SignatureContext& context);

    // The context of a "gost" request: enveloped, exclusive canonical form, the certificate in KeyInfo.
    static xml::SignatureContext gost();
    // The context of a "detached" request for the element data-1 of `document`: exclusive canonical form and the SMEV
    // transform, the signature into the request's tail.
    static xml::SignatureContext detached();

    // The document with the SignatureValue of its first signature made again the independent way: libxml2's
    // canonical form of that signature's SignedInfo, which carries the Id "signed-info" (exclusive, with comments
    // when asked, with the inclusive prefixes given: "#default" the default namespace), digested and signed by the
    // openssl tool with the test key.
    std::string resigned(const std::string& bytes, bool comments, const std::vector<std::string>& prefixes = {}) const;
    // The same over the canonical form of SignedInfo given (by libxml2, in any form).
    std::string resignedOver(const std::string& bytes, const std::string& canonicalSignedInfo) const;

    // The Base64 GOST R 34.11-2012 (256 bits) digest of the bytes by the openssl tool: a DigestValue made the
    // independent way.
    std::string digestValue(const std::string& bytes) const;

    korvo::plugin::testsupport::TempDir folder;
    static boost::shared_ptr<GostTestProvider> provider_;
    static std::unique_ptr<korvo::plugin::testsupport::TempDir> keys_;
    static std::string der_;
};

}  // namespace korvo::plugin::xml_test

/*
 * Signs XML request documents, verifies them and alters them, so that tests can compare the
 * library's answers with results made by the openssl tool and libxml2. A suite first creates a
 * GOST key and a certificate for it. These are held in static members, and the signing, verifying
 * and re-signing helpers all draw on them. A test typically signs a document, edits the resulting
 * bytes, re-signs them where the signature value must match again, and reduces the verification to
 * an Answer it can compare. Files made during a single test go into that test's own folder.
 */
#include "xml_signature_fixture.h"

#include "crypto_core/public_key.h"
#include "process/exception.h"
#include "shared/base64.h"
#include "xml_document/xml_document.h"
#include "xml_dsign/request_signing.h"
#include "xml_dsign/xsec_canon_smev.h"

#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/xml_signature_judge.h>

#include <boost/make_shared.hpp>

#include <malloc.h>

#include <sstream>
#include <stdexcept>
#include <system_error>

// Null in a build without a sanitizer.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace korvo::plugin::xml_test {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

// Static, so one key and certificate serve all tests of a suite; SetUpTestSuite must have filled
// them before any helper below is called.
boost::shared_ptr<GostTestProvider> XmlSignatureTest::provider_;
std::unique_ptr<testsupport::TempDir> XmlSignatureTest::keys_;
std::string XmlSignatureTest::der_;

bool operator==(const Answer& a, const Answer& b) {
    return a.valid == b.valid && a.error == b.error;
}

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    out << "error " << answer.error << ", rows";
    for (const bool valid : answer.valid) {
        out << (valid ? " true" : " false");
    }
    return out;
}

// The rows are copied only after verify has returned, so an Answer with an error has no rows. An
// exception that is not a std::system_error passes through and fails the test.
Answer answerOf(const std::function<std::vector<xml::SignatureInfo>()>& verify) {
    Answer answer;
    try {
        for (const xml::SignatureInfo& row : verify()) {
            answer.valid.push_back(row.valid);
        }
    } catch (const std::system_error& e) {
        // Only the number is kept, not the error category, so equal numbers from two categories
        // compare as equal.
        answer.error = e.code().value();
    }
    return answer;
}

// An empty result has two causes: verification finished without a std::system_error, or the error
// carried no Message_.
std::string refusalText(const std::function<std::vector<xml::SignatureInfo>()>& verify) {
    try {
        verify();
    } catch (const std::system_error& e) {
        const std::string* message = boost::get_error_info<exception::Message_>(e);
        return message != nullptr ? *message : std::string();
    }
    return {};
}

std::size_t heapInUse() {
    // The weak symbol has a null address when no sanitizer runtime is linked, so it has to be
    // tested before the call.
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return __sanitizer_get_current_allocated_bytes();
    }
    const struct mallinfo2 info = mallinfo2();
    // The C library counts blocks it maps separately in hblkhd; without that term large
    // allocations would be missed.
    return info.uordblks + info.hblkhd;
}

std::string changed(std::string bytes, const std::string& from, const std::string& to) {
    const auto at = bytes.find(from);
    // EXPECT_NE records the failure but lets the function go on, so the return below must handle
    // npos itself: replace would throw std::out_of_range there.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
}

// `open` must occur in the bytes, otherwise substr throws std::out_of_range. For "a<b>c</b>" with
// "<b>" and "</b>", start is 1 and the close is found at 5, giving 5 + 4 - 1 = 8 characters:
// "<b>c</b>".
std::string between(const std::string& bytes, const std::string& open, const std::string& close) {
    const std::size_t start = bytes.find(open);
    return bytes.substr(start, bytes.find(close, start) + close.size() - start);
}

std::string transformOf(const char* uri) {
    return "<ds:Transform Algorithm=\"" + std::string(uri) + "\"/>";
}

std::string smevFormOf(const std::string& bytes) {
    // Braces are needed here: with parentheses the line would declare a function taking a
    // parameter named bytes.
    const xml::XmlDocument parsed{boost::string_view(bytes)};
    xml::XSECCanonSMEV form(parsed);
    std::string made;
    unsigned char block[4096];
    for (XMLSize_t count; (count = form.outputBuffer(block, sizeof block)) != 0;) {
        made.append(reinterpret_cast<const char*>(block), count);
    }
    return made;
}

void XmlSignatureTest::SetUpTestSuite() {
    provider_ = boost::make_shared<GostTestProvider>();
    keys_ = std::make_unique<testsupport::TempDir>();
    provider_->writeKeys(keys_->path() / "key.pem", keys_->path() / "public.pem");
    // The key is named relative to keys_, the directory openssl runs in, so writeKeys has to come
    // first. With -x509 the tool issues a self-signed certificate instead of a request.
    const auto made =
        testsupport::runOpenssl({"req", "-engine", "gost", "-new", "-x509", "-key", "key.pem", "-md_gost12_256",
                                 "-subj", "/CN=Signer", "-days", "30", "-outform", "DER", "-out", "certificate.der"},
                                keys_->path());
    ASSERT_EQ(made.exitCode, 0) << made.output;
    der_ = testsupport::readFile(keys_->path() / "certificate.der");
}

void XmlSignatureTest::TearDownTestSuite() {
    provider_.reset();
    keys_.reset();
}

boost::shared_ptr<crypto::testing::FakeCertificate> XmlSignatureTest::certificate(const std::string& hashOid) {
    auto made = certificateOf(provider_, hashOid);
    made->rawBytes = der_;
    made->keyUsageBits = 0x80;
    made->signatureAlgorithmOid = "1.2.643.7.1.1.3.2";
    made->subjectKey = boost::make_shared<const crypto::PublicKey>("", "1.2.643.7.1.1.1.1", "");
    return made;
}

// The DER bytes are not parsed: they are put into the test certificate, and the provider is the
// suite's own whichever certificate is asked about. Checks therefore run with the test key even
// when the document carries other certificate bytes.
xml::Verifier XmlSignatureTest::verifier() {
    xml::Verifier made;
    made.certificate = [](const std::string& der) -> boost::shared_ptr<crypto::ICertificate> {
        auto read = certificate();
        read->rawBytes = der;
        return read;
    };
    made.provider = [](const boost::shared_ptr<crypto::ICertificate>&) {
        return boost::shared_ptr<crypto::IProvider>(provider_);
    };
    return made;
}

std::vector<xml::SignatureInfo> XmlSignatureTest::verify(const std::string& bytes) {
    xml::XmlDocument doc(bytes);
    return xml::verifyXmlSignatures(doc, verifier());
}

Answer XmlSignatureTest::streamed(const std::string& bytes) {
    std::istringstream input(bytes);
    return answerOf([&] { return xml::verifyXmlSignatures(input, verifier()); });
}

// Parsing happens inside the callable, so a std::system_error raised while reading the document
// becomes part of the Answer too.
Answer XmlSignatureTest::parsed(const std::string& bytes) {
    return answerOf([&] { return verify(bytes); });
}

// An empty elementToSignXPath leaves the element to sign unset, and an empty signToElementXPath
// selects the root. The signature is computed first and only then appended, as the last child of
// the receiving element.
std::string XmlSignatureTest::sign(const std::string& bytes, const xml::SignatureContext& context,
                                   const boost::shared_ptr<crypto::ICertificate>& signer) {
    xml::XmlDocument doc(bytes);
    boost::optional<xml::XmlElement> elementToSign;
    if (!context.elementToSignXPath.empty()) {
        elementToSign = doc.elementRequest(converter::utf8_to_utf16(context.elementToSignXPath));
    }
    boost::optional<xml::XmlElement> signTo =
        context.signToElementXPath.empty() ? doc.root()
                                           : doc.elementRequest(converter::utf8_to_utf16(context.signToElementXPath));
    xml::XmlElement signature = xml::signXml(doc, elementToSign, signTo, signer, context);
    signTo->appendChild(signature);
    return text(doc);
}

std::string XmlSignatureTest::signRequest(const std::string& bytes, const xml::SignatureContext& context) {
    std::istringstream input(bytes);
    return xml::signDocument(input, certificate(), context)->str();
}

xml::SignatureContext XmlSignatureTest::gost() {
    xml::SignatureContext context;
    // Order matters: the enveloped transform removes the signature from the nodes before
    // canonicalisation turns them into bytes.
    context.transforms = {c::uri_envelope, c::uri_exc_c14n_noc};
    context.addKeyInfo = true;
    return context;
}

xml::SignatureContext XmlSignatureTest::detached() {
    auto context = gost();
    // The signature goes into r:Tail, outside data-1, so the enveloped transform is dropped;
    // addKeyInfo stays as gost() set it.
    context.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
    context.referenceURI = "data-1";
    context.signToElementXPath = "/r:Request/r:Tail";
    return context;
}

// With -binary the tool writes the raw digest rather than hex text, which is what the Base64 has
// to cover. Failure is thrown because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::string XmlSignatureTest::digestValue(const std::string& bytes) const {
    testsupport::writeFile(folder.path() / "digested", bytes);
    const auto digested = testsupport::runOpenssl(
        {"dgst", "-engine", "gost", "-md_gost12_256", "-binary", "-out", "digest", "digested"}, folder.path());
    if (digested.exitCode != 0) {
        throw std::runtime_error("openssl: " + digested.output);
    }
    return base64::encode(testsupport::readFile(folder.path() / "digest"));
}

std::string XmlSignatureTest::resigned(const std::string& bytes, bool comments,
                                       const std::vector<std::string>& prefixes) const {
    return resignedOver(bytes, testsupport::canonicalXmlOf(bytes, "signed-info", true, comments, prefixes));
}

// Signing takes two steps because pkeyutl signs the digest it is given without hashing the input.
// Both exit codes are checked before the signature is read, so a signature over an earlier
// "digest" file is never used.
std::string XmlSignatureTest::resignedOver(const std::string& bytes, const std::string& canonicalSignedInfo) const {
    testsupport::writeFile(folder.path() / "signed-info", canonicalSignedInfo);
    const auto digested = testsupport::runOpenssl(
        {"dgst", "-engine", "gost", "-md_gost12_256", "-binary", "-out", "digest", "signed-info"}, folder.path());
    const auto signed_ =
        testsupport::runOpenssl({"pkeyutl", "-engine", "gost", "-sign", "-inkey", (keys_->path() / "key.pem").string(),
                                 "-in", "digest", "-out", "signature"},
                                folder.path());
    if (digested.exitCode != 0 || signed_.exitCode != 0) {
        throw std::runtime_error("openssl: " + digested.output + signed_.output);
    }
    const std::string value = base64::encode(testsupport::readFile(folder.path() / "signature"));
    const std::string open = "<ds:SignatureValue>";
    // Only the text between the tags is replaced, so the opening tag must appear exactly as
    // written, without attributes. If it is found at 100, start is 119; with the closing tag at
    // 207, 88 characters give way to the new value.
    const std::size_t start = bytes.find(open) + open.size();
    const std::size_t end = bytes.find("</ds:SignatureValue>", start);
    return std::string(bytes).replace(start, end - start, value);
}

}  // namespace korvo::plugin::xml_test

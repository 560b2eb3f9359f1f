// Whose key checks a signature whose KeyInfo carries a chain: the certificate that issued none of the others, in any
// order, the first of them where several qualify; on both roads. The chain is made by the openssl tool, the signer's
// certificate over the test key; the judge checks the signature with that certificate alone.
#include "xml_signature_fixture.h"

#include "shared/base64.h"

#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace testsupport = korvo::plugin::testsupport;
using korvo::plugin::base64::encode;
using korvo::plugin::xml_test::Answer;
using korvo::plugin::xml_test::answerOf;
using korvo::plugin::xml_test::changed;
using korvo::plugin::xml_test::document;
using korvo::plugin::xml_test::XmlSignatureTest;

// X509_NAME_oneline fills the local buffer, cuts a longer name to its size and returns that
// buffer; the conversion to std::string copies the text before the buffer goes away.
std::string nameOf(const X509_NAME* name) {
    char text[512];
    return X509_NAME_oneline(name, text, sizeof text);
}

class KeyInfoSigner : public XmlSignatureTest {
protected:
    void SetUp() override {
        // The order matters: the keys come first, and R.der and I.der must be on disk before the
        // step that names each of them as issuer.
        run({"genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", "root.key"});
        run({"genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", "ca.key"});
        run({"genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", "x.key"});
        selfSigned("root.key", "/CN=Root", "R");
        selfSigned("x.key", "/CN=Stranger", "X");
        issued("ca.key", "/CN=Intermediate", "R", "root.key", "I");
        issued((keys_->path() / "key.pem").string(), "/CN=Signer", "I", "ca.key", "S");
    }

    // A throw leaves the calling helper and SetUp as well, which an ASSERT inside a helper would
    // not do, so no later command runs on a file that was not made.
    void run(const std::vector<std::string>& arguments) const {
        const auto ran = testsupport::runOpenssl(arguments, folder.path());
        if (ran.exitCode != 0) {
            throw std::runtime_error("openssl: " + ran.output);
        }
    }
    void selfSigned(const std::string& key, const std::string& subject, const std::string& name) {
        // With -x509 the request signs itself, so issuer and subject are the same name. Such a
        // certificate names itself as its issuer, which must not count as having issued another.
        run({"req", "-engine", "gost", "-new", "-x509", "-key", key, "-md_gost12_256", "-subj", subject, "-days", "30",
             "-outform", "DER", "-out", name + ".der"});
        der[name] = testsupport::readFile(folder.path() / (name + ".der"));
    }
    void issued(const std::string& key, const std::string& subject, const std::string& issuer,
                const std::string& issuerKey, const std::string& name) {
        run({"req", "-engine", "gost", "-new", "-key", key, "-md_gost12_256", "-subj", subject, "-out", name + ".csr"});
        run({"x509",        "-engine", "gost",           "-req",    "-in",
             name + ".csr", "-CA",     issuer + ".der",  "-CAform", "DER",
             "-CAkey",      issuerKey, "-md_gost12_256", "-days",   "30",
             "-set_serial", "7",       "-outform",       "DER",     "-out",
             name + ".der"});
        der[name] = testsupport::readFile(folder.path() / (name + ".der"));
    }

    // The fixture's verifier, whose certificates carry the names of their DER bytes, as a back end's do.
    static xml::Verifier namingVerifier() {
        xml::Verifier made = verifier();
        made.certificate = [](const std::string& bytes) -> boost::shared_ptr<korvo::plugin::crypto::ICertificate> {
            auto read = certificate();
            // The raw bytes tell the certificates apart afterwards: check reads them back through
            // raw() and the tests compare them with der.
            read->rawBytes = bytes;
            // d2i_X509 moves the pointer it is given past what it has read, so it gets this local
            // one.
            const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
            const std::unique_ptr<X509, decltype(&X509_free)> x509(
                d2i_X509(nullptr, &at, static_cast<long>(bytes.size())), X509_free);
            // Bytes that do not parse as a certificate still give an object, only without names
            // read from them.
            if (x509) {
                read->issuerText = nameOf(X509_get_issuer_name(x509.get()));
                read->subjectText = nameOf(X509_get_subject_name(x509.get()));
            }
            return read;
        };
        return made;
    }

    // The answer and the certificate of each row, on one road.
    struct Checked {
        Answer answer;
        std::vector<std::string> certificates;
    };
    static Checked check(const std::string& bytes, bool stream) {
        Checked checked;
        // The certificates are collected inside the callback, before the rows are handed back; if
        // verification throws, the list stays empty.
        checked.answer = answerOf([&] {
            std::vector<xml::SignatureInfo> rows;
            if (stream) {
                std::istringstream input(bytes);
                rows = xml::verifyXmlSignatures(input, namingVerifier());
            } else {
                xml::XmlDocument parsed(bytes);
                rows = xml::verifyXmlSignatures(parsed, namingVerifier());
            }
            for (const xml::SignatureInfo& row : rows) {
                // A row without a certificate adds an empty string, so the list keeps one entry
                // for each row.
                checked.certificates.push_back(row.certificate ? row.certificate->raw() : std::string());
            }
            return rows;
        });
        return checked;
    }

    std::map<std::string, std::string> der;
};

// KeyInfo's X509Data elements, each a list of certificates by name.
std::string keyInfoOf(const std::vector<std::string>& data, const std::map<std::string, std::string>& der) {
    std::string made;
    for (const std::string& names : data) {
        made += "<ds:X509Data>";
        for (const char name : names) {
            // Each letter is looked up with at(), so a letter that names no certificate throws
            // instead of adding an empty element.
            made += "<ds:X509Certificate>" + encode(der.at(std::string(1, name))) + "</ds:X509Certificate>";
        }
        made += "</ds:X509Data>";
    }
    return made;
}

TEST_F(KeyInfoSigner, TheCertificateThatIssuedNoneOfTheOthersChecksTheSignatureInAnyOrderOnBothRoads) {
    auto signer = certificate();
    signer->rawBytes = der.at("S");
    const std::string signedDocument = sign(document, gost(), signer);
    const auto verdict = testsupport::judgeXmlSignatures(signedDocument, folder.path());
    ASSERT_TRUE(verdict.valid) << verdict.report;
    // The exact KeyInfo content that the rows replace; the check that it is present keeps a row
    // from being tested on an unchanged document.
    const std::string alone =
        "<ds:X509Data><ds:X509Certificate>" + encode(der.at("S")) + "</ds:X509Certificate></ds:X509Data>";
    ASSERT_NE(signedDocument.find(alone), std::string::npos);

    struct Row {
        std::vector<std::string> data;  // the X509Data elements, each its certificates
        char signer;                    // the one whose key checks it
    };
    std::vector<Row> rows = {
        {{"S"}, 'S'},
        {{"R"}, 'R'},
        {{"IS"}, 'S'},
        {{"SI"}, 'S'},
        {{"I", "S"}, 'S'},
        {{"S", "R"}, 'S'},
        // Neither issued the other: the first.
        {{"SX"}, 'S'},
        {{"XS"}, 'X'},
        {{"XIRS"}, 'X'},
        {{"SIRX"}, 'S'},
    };
    std::string chain = "IRS";
    // next_permutation reaches all the orders only from the sorted one. The do loop keeps that
    // first order too, so I, R and S add six rows.
    std::sort(chain.begin(), chain.end());
    do {
        rows.push_back({{chain}, 'S'});
    } while (std::next_permutation(chain.begin(), chain.end()));

    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& data : row.data) {
            trace += "[" + data + "]";
        }
        SCOPED_TRACE(trace);
        const std::string bytes = changed(signedDocument, alone, keyInfoOf(row.data, der));
        // Where another certificate is chosen the signature is still checked, and the answer is
        // false with error 0, not a refusal.
        const Answer expected{{row.signer == 'S'}, 0};
        for (const bool stream : {true, false}) {
            const Checked checked = check(bytes, stream);
            EXPECT_EQ(checked.answer, expected) << (stream ? "streamed" : "parsed");
            EXPECT_EQ(checked.certificates, std::vector<std::string>{der.at(std::string(1, row.signer))})
                << (stream ? "streamed" : "parsed");
        }
    }
}

// The signer is found in one pass however many certificates KeyInfo lists: a root copied before its intermediate
// and the signer, sixteen times as many copies cost at most about sixteen times as much (each copy was compared with
// every other certificate: about fifty times).
TEST_F(KeyInfoSigner, ManyCertificatesCostTheirNumberNotItsSquare) {
    auto signer = certificate();
    signer->rawBytes = der.at("S");
    const std::string signedDocument = sign(document, gost(), signer);
    const std::string alone =
        "<ds:X509Data><ds:X509Certificate>" + encode(der.at("S")) + "</ds:X509Certificate></ds:X509Data>";
    const auto checked = [&](std::size_t roots) {
        // 500 roots make 502 certificates, 8000 make 8002. S stands last, behind all the copies
        // and its own issuer.
        const std::string bytes = changed(signedDocument, alone, keyInfoOf({std::string(roots, 'R') + "IS"}, der));
        // The clock starts after the document is built, so encoding the copies is not measured;
        // parsing it is.
        const auto start = std::chrono::steady_clock::now();
        const Checked result = check(bytes, false);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.answer, (Answer{{true}, 0})) << roots;
        EXPECT_EQ(result.certificates, std::vector<std::string>{der.at("S")}) << roots;
        return took;
    };
    const auto few = checked(500);
    const auto many = checked(8000);
    // Sixteen times the roots may cost 24 times the time, plus a second that absorbs noise when
    // the short run is very quick: 100 ms for the few allows 3.4 s for the many. Quadratic work
    // would grow about 256 times.
    EXPECT_LE(many, 24 * few + std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(many).count() << " ms against "
        << std::chrono::duration_cast<std::chrono::milliseconds>(few).count() << " ms";
}

}  // namespace

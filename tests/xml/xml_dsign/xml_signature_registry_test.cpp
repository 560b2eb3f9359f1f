/*
 * Checks that the algorithm mapper of the XML security library answers each GOST URI with a
 * handler that works through whichever provider the calling thread has put in scope. The first
 * tests open a ProviderScope, fetch a handler by URI and compare the bytes leaving a transform
 * chain with what a RecordingProvider writes into them. The later tests repeat this on four
 * threads, first handler by handler, then with whole signatures written and verified. The mapper
 * is shared by all of them and must already hold the registration, while providers are made per
 * row or per thread.
 */
#include "xml_dsign/constants.h"
#include "xml_dsign/gost_keys.h"
#include "xml_dsign/provider_scope.h"
#include "xml_dsign/request_signing.h"
#include "xml_dsign/xml_dsign.h"
#include "xml_dsign/xml_signature_initializer.h"

#include "recording_provider.h"
#include "xsec_test_chain.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"
#include "shared/base64.h"

#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <xsec/framework/XSECAlgorithmHandler.hpp>
#include <xsec/framework/XSECAlgorithmMapper.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace xml = korvo::plugin::xml;
namespace oid = korvo::plugin::oid;
namespace c = xml::constant;
using korvo::plugin::xml_test::chainOf;
using korvo::plugin::xml_test::output;
using korvo::plugin::xml_test::RecordingProvider;

// The mapper keeps ownership of the handler, so callers borrow the reference. A null result
// becomes an exception, which fails the calling test with a message instead of a null dereference.
const XSECAlgorithmHandler& handlerFor(const XMLCh* uri) {
    const XSECAlgorithmHandler* handler = XSECPlatformUtils::g_algorithmMapper->mapURIToHandler(uri);
    if (handler == nullptr) {
        throw std::runtime_error("no handler registered");
    }
    return *handler;
}

TEST(XmlSignatureRegistry, EachUriIsServedWithItsHash) {
    struct Row {
        const XMLCh* uri;
        const char* hashOid;
    };
    // The signature URIs stand beside the digest URIs because a handler is asked for a hash under
    // both: signing digests SignedInfo with the hash that belongs to the signature algorithm.
    for (const Row& row :
         {Row{c::xmldsig_gostr3411, oid::cpGostR3411}, Row{c::xmldsig_cpxmlsec_gostr3411, oid::cpGostR3411},
          Row{c::xmldsig_gostr34102001_gostr3411, oid::cpGostR3411},
          Row{c::xmldsig_cpxmlsec_gostr34102001_gostr3411, oid::cpGostR3411},
          Row{c::xmldsig_cpxmlsec_gostr34112012_256, oid::cpGostR3411_12_256},
          Row{c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_256, oid::cpGostR3411_12_256},
          Row{c::xmldsig_cpxmlsec_gostr34112012_512, oid::cpGostR3411_12_512},
          Row{c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_512, oid::cpGostR3411_12_512}}) {
        const auto provider = boost::make_shared<RecordingProvider>("s");
        const xml::ProviderScope scope(provider);
        const auto chain = chainOf("data");
        handlerFor(row.uri).appendHashTxfm(chain.get(), row.uri);
        // The recording provider's hash yields its algorithm and input in readable form, so one
        // comparison shows both that the right hash was asked for and that the chain's bytes
        // reached it unchanged.
        EXPECT_EQ(output(*chain), std::string(row.hashOid) + ":data");
    }
}

// The inner braces end the second initializer's life before any handler is fetched. If its
// destructor took the shared registration down, the lookup or the hash below would fail.
TEST(XmlSignatureRegistry, AnotherInitializerComingAndGoingLeavesTheHandlersServing) {
    { const xml::XmlSignatureInitializer another; }
    const auto provider = boost::make_shared<RecordingProvider>("s");
    const xml::ProviderScope scope(provider);
    const auto chain = chainOf("data");
    handlerFor(c::xmldsig_cpxmlsec_gostr34112012_256)
        .appendHashTxfm(chain.get(), c::xmldsig_cpxmlsec_gostr34112012_256);
    EXPECT_EQ(output(*chain), std::string(oid::cpGostR3411_12_256) + ":data");
}

// Signings through different providers at once, each on its own thread, through the one registration: every
// digest and signature goes to the signer's own provider.
TEST(XmlSignatureRegistry, SigningsThroughDifferentProvidersNeverMeetEachOthers) {
    constexpr int threads = 4;
    constexpr int rounds = 100;
    std::vector<boost::shared_ptr<RecordingProvider>> providers;
    for (int i = 0; i < threads; ++i) {
        providers.push_back(boost::make_shared<RecordingProvider>("signature of " + std::to_string(i)));
    }
    // One signature URI serves both calls of a round: the digest of the reference and the
    // signature over the signed info.
    const XMLCh* uri = c::xmldsig_cpxmlsec_gostr34102012_gostr34112012_256;
    const auto sign = [&](int index) {
        const auto& provider = providers[index];
        const xml::PrivateKey key(korvo::plugin::xml_test::certificateOf(provider, ""), provider);
        int right = 0;
        for (int round = 0; round < rounds; ++round) {
            // The scope is entered and left anew in every round, so threads keep switching
            // providers while the others are in the middle of their work. A provider kept in one
            // shared place would soon be swapped under somebody.
            const xml::ProviderScope scope(provider);
            const XSECAlgorithmHandler& handler = handlerFor(uri);
            // The digest itself is thrown away; the call matters because it takes one hash from
            // the provider in scope, which the count at the end relies on. The temporary chain
            // lives until the end of the statement.
            handler.appendHashTxfm(chainOf("reference").get(), uri);
            safeBuffer result;
            handler.signToSafeBuffer(chainOf("signed info").get(), uri, &key, 0, result);
            // The handler returns base64 of the signature with its bytes in reverse order, hence
            // the reversed comparison: for signer 0, "signature of 0" is found as "0 fo erutangis"
            // after decoding.
            const std::string value = korvo::plugin::base64::decode(result.rawCharBuffer());
            right += std::string(value.rbegin(), value.rend()) == provider->signature ? 1 : 0;
        }
        return right;
    };
    std::vector<std::future<int>> done;
    for (int i = 0; i < threads; ++i) {
        // The explicit async policy gives every signer a thread of its own. Under the default
        // policy the work could be deferred, and wait_for would then report deferred instead of
        // ready.
        done.push_back(std::async(std::launch::async, sign, i));
    }
    for (int i = 0; i < threads; ++i) {
        ASSERT_EQ(done[i].wait_for(std::chrono::minutes(2)), std::future_status::ready) << "signer " << i;
        // get() also rethrows whatever the thread threw, so an exception in a signer fails the
        // test here.
        EXPECT_EQ(done[i].get(), rounds) << "signer " << i;
        // Each round takes two hashes, one for the reference and one for the signed info, so 100
        // rounds make 200. A higher or lower count would mean that work went to another signer's
        // provider.
        EXPECT_EQ(providers[i]->hashesMade(), 2 * rounds) << "signer " << i;
    }
}

// Whole signatures made and checked on four threads at once, each signer through a provider of its own: every
// signature verifies with its own signer's provider, which the certificate it carries names. Each round signs and
// checks once on the parsed document and once reading the document as a stream, as requests do.
TEST(XmlSignatureRegistry, WholeSignaturesAndVerificationsOnSeveralThreadsUseTheirOwnProviders) {
    constexpr int threads = 4;
    constexpr int rounds = 10;
    std::vector<boost::shared_ptr<RecordingProvider>> providers;
    for (int i = 0; i < threads; ++i) {
        providers.push_back(boost::make_shared<RecordingProvider>("signature of " + std::to_string(i)));
    }
    // The library reads the certificate it writes into KeyInfo: real ones, whose DER bytes name their signer.
    const korvo::plugin::testsupport::TempDir folder;
    // Every pass overwrites the same two files in the folder, so the DER bytes must be read before
    // the next certificate is made.
    std::vector<std::string> ders;
    for (int i = 0; i < threads; ++i) {
        const auto made = korvo::plugin::testsupport::runOpenssl(
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=" + std::to_string(i), "-keyout", "key.pem", "-outform", "DER", "-out", "certificate.der"},
            folder.path());
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ders.push_back(korvo::plugin::testsupport::readFile(folder.path() / "certificate.der"));
    }
    // Builds a new certificate object on each call, so certificates are compared below by their
    // raw bytes and not by pointer.
    const auto certificateOf = [&](int index) {
        auto made = korvo::plugin::xml_test::certificateOf(providers[index], oid::cpGostR3411_12_256);
        made->rawBytes = ders[index];
        made->keyUsageBits = 0x80;
        // What a signing request asks of its signer: GOST R 34.10-2012 (256), as the provider's key is.
        made->signatureAlgorithmOid = "1.2.643.7.1.1.3.2";
        made->subjectKey = boost::make_shared<const korvo::plugin::crypto::PublicKey>("", "1.2.643.7.1.1.1.1", "");
        return made;
    };
    xml::Verifier verifier;
    // Finds the signer by the position of the DER bytes in the list, and so depends on KeyInfo
    // carrying one of the certificates made above, byte for byte.
    verifier.certificate = [&](const std::string& der) -> boost::shared_ptr<korvo::plugin::crypto::ICertificate> {
        return certificateOf(static_cast<int>(std::find(ders.begin(), ders.end(), der) - ders.begin()));
    };
    verifier.provider = [](const boost::shared_ptr<korvo::plugin::crypto::ICertificate>& certificate) {
        return certificate->provider(true);
    };
    xml::SignatureContext context;
    context.transforms = {korvo::plugin::crypto::constant::uri_envelope,
                          korvo::plugin::crypto::constant::uri_exc_c14n_noc};
    context.addKeyInfo = true;
    xml::SignatureContext requestContext = context;
    requestContext.canonicalization = korvo::plugin::crypto::constant::uri_exc_c14n_noc;

    // Both the verifier and the list of DER bytes are shared by all threads and only read while
    // they run.
    const auto work = [&](int index) {
        int right = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::string text = "<a:Doc xmlns:a=\"urn:a\"><a:Text>" + std::to_string(index) + "/" +
                                     std::to_string(round) + "</a:Text></a:Doc>";
            xml::XmlDocument document(text);
            boost::optional<xml::XmlElement> none;
            boost::optional<xml::XmlElement> root = document.root();
            root->appendChild(xml::signXml(document, none, root, certificateOf(index), context));
            // The document is written out and parsed again, so the check works on bytes as a
            // receiver gets them and not on the tree that signing has just built.
            xml::XmlDocument written(document.content<std::string>(xml::XmlDocument::Encoding::Utf8, false));
            const auto rows = xml::verifyXmlSignatures(written, verifier);
            std::istringstream input(text);
            std::istringstream streamed(xml::signDocument(input, certificateOf(index), requestContext)->str());
            const auto streamedRows = xml::verifyXmlSignatures(streamed, verifier);
            // A round counts once, and only if both roads give exactly one valid row with this
            // signer's certificate. The size tests come first so that rows[0] is not read from an
            // empty result.
            right += rows.size() == 1 && rows[0].valid && rows[0].certificate->raw() == certificateOf(index)->raw() &&
                     streamedRows.size() == 1 && streamedRows[0].valid &&
                     streamedRows[0].certificate->raw() == certificateOf(index)->raw();
        }
        return right;
    };
    std::vector<std::future<int>> done;
    for (int i = 0; i < threads; ++i) {
        done.push_back(std::async(std::launch::async, work, i));
    }
    for (int i = 0; i < threads; ++i) {
        ASSERT_EQ(done[i].wait_for(std::chrono::minutes(2)), std::future_status::ready) << "thread " << i;
        EXPECT_EQ(done[i].get(), rounds) << "thread " << i;
    }
}

}  // namespace

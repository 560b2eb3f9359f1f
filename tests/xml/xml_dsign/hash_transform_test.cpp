/*
 * Tests the chain stage that hashes its input: skipping a byte order mark, reading the value out,
 * passing on errors and using little memory. The recording provider's digest is the OID text, a
 * colon and the bytes received, so the expected strings show exactly what reached the hash. The
 * gost provider takes over where large inputs need real hashing.
 */
#include "xml_dsign/hash_transform.h"

#include "gost_test_provider.h"
#include "recording_provider.h"
#include "xsec_test_chain.h"

#include "crypto_core/oid.h"

#include <testsupport/memory.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

namespace xml = korvo::plugin::xml;
namespace testsupport = korvo::plugin::testsupport;
namespace oid = korvo::plugin::oid;
using korvo::plugin::xml_test::chainOf;
using korvo::plugin::xml_test::GeneratedStage;
using korvo::plugin::xml_test::output;
using korvo::plugin::xml_test::RecordingProvider;

// The digest the recording provider's hash stage gives for the bytes, which reach it `piece` bytes at a time.
std::string hashed(const std::string& bytes, unsigned int piece) {
    const auto provider = boost::make_shared<RecordingProvider>("s");
    // The chain owns the stages it is given as raw pointers and deletes them. The lambda refers to
    // bytes, which outlives the chain.
    TXFMChain chain(
        new GeneratedStage(bytes.size(), piece, [&](XMLByte* buffer, unsigned int count, unsigned long long offset) {
            std::memcpy(buffer, bytes.data() + offset, count);
        }));
    chain.appendTxfm(new xml::TXFM(nullptr, provider, {}, "h"));
    return output(chain);
}

TEST(HashTransform, AByteOrderMarkIsSkippedOnlyAtTheVeryStart) {
    struct Row {
        std::string input;
        std::string hashed;
    };
    // Only a complete mark at the start is dropped: two of its three bytes are kept as data, and
    // so is a second mark or one at the end.
    for (const Row& row :
         {Row{"", "h:"}, Row{"\xEF\xBB\xBF", "h:"}, Row{"\xEF\xBB\xBF<a/>", "h:<a/>"}, Row{"\xEF\xBB", "h:\xEF\xBB"},
          Row{"<a/>\xEF\xBB\xBF", "h:<a/>\xEF\xBB\xBF"}, Row{"\xEF\xBB\xBF\xEF\xBB\xBF", "h:\xEF\xBB\xBF"}}) {
        // Pieces of 1 and 2 bytes split the three-byte mark over several reads; 4096 delivers each
        // input at once.
        for (const unsigned int piece : {1u, 2u, 4096u}) {
            EXPECT_EQ(hashed(row.input, piece), row.hashed) << piece;
        }
    }
}

TEST(HashTransform, TheValueReadsTheSameInAnyPiecesThenNothing) {
    const auto chain = chainOf("some canonical bytes");
    chain->appendTxfm(new xml::TXFM(nullptr, boost::make_shared<RecordingProvider>("s"), {}, "oid"));
    EXPECT_EQ(output(*chain, 1), "oid:some canonical bytes");
    XMLByte byte = 0;
    // Once the value has been read, the stage must report its end with 0 bytes and not begin
    // again.
    EXPECT_EQ(chain->getLastTxfm()->readBytes(&byte, 1), 0u);
}

TEST(HashTransform, AnErrorOfTheInputFailsTheStage) {
    const auto provider = boost::make_shared<korvo::plugin::xml_test::GostTestProvider>();
    TXFMChain chain(
        new GeneratedStage(1 << 22, 4096, [](XMLByte* buffer, unsigned int count, unsigned long long offset) {
            // Fails after 1 MiB of the 4 MiB, when hashing is well under way.
            if (offset >= (1u << 20)) {
                throw std::runtime_error("the stage before failed");
            }
            std::memset(buffer, 'x', count);
        }));
    // The hash reads from a std::istream, which by default swallows an exception of its buffer and
    // just looks finished. The error must still come out here, or a digest of the first part would
    // pass for the whole.
    EXPECT_THROW(chain.appendTxfm(new xml::TXFM(nullptr, provider, {}, oid::cpGostR3411_12_256)), std::runtime_error);
}

TEST(HashTransform, MemoryStaysFlatOverALargeInput) {
    const auto provider = boost::make_shared<korvo::plugin::xml_test::GostTestProvider>();
    constexpr unsigned long long size = 64ull << 20;
    if (!testsupport::resetPeakResident()) {
        GTEST_SKIP() << "the system reports no peak resident size";
    }
    // Taken after the peak is reset, so the growth measured below belongs to this chain alone.
    const long before = testsupport::residentKib();
    // The input is generated piece by piece, so the test itself never holds the 64 MiB.
    TXFMChain chain(new GeneratedStage(size, 64 * 1024, [](XMLByte* buffer, unsigned int count, unsigned long long) {
        std::memset(buffer, 'z', count);
    }));
    chain.appendTxfm(new xml::TXFM(nullptr, provider, {}, oid::cpGostR3411_12_256));
    EXPECT_EQ(output(chain).size(), 32u);
    const long growthKib = testsupport::peakResidentKib() - before;
    // The limit is a quarter of the input, so a stage that collected all of it before hashing
    // would fail.
    EXPECT_LT(growthKib, 16 * 1024) << "the peak grew " << growthKib << " KiB over a 64 MiB input";
}

}  // namespace

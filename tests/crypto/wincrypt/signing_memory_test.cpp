// A large detached CMS signature made through the stand-in: the document streams through the key in blocks, so the
// process's peak resident size grows by a bounded amount, not by the document's size. Slow: 64 MB of GOST hashing.
#include "wincrypt_backend_support.h"

#include "session/session.h"
#include "shared/cache.h"
#include "wincrypt/certificate.h"
#include "wincrypt/private_key.h"
#include "wincrypt/provider.h"

#include <testsupport/memory.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <array>
#include <sstream>
#include <streambuf>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using Format = crypto::ICertificate::Format;

// A document of `size` patterned bytes made as it is read, never held whole.
class GeneratedDocument : public std::streambuf {
public:
    explicit GeneratedDocument(std::uint64_t size) : size_(size) {}

protected:
    int_type underflow() override {
        if (offset_ >= size_) {
            return traits_type::eof();
        }
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), size_ - offset_));
        for (std::size_t i = 0; i < count; ++i) {
            block_[i] = static_cast<char>(((offset_ + i) * 2654435761u) >> 13);
        }
        offset_ += count;
        setg(block_.data(), block_.data(), block_.data() + count);
        return traits_type::to_int_type(block_[0]);
    }

private:
    std::array<char, 65536> block_{};
    std::uint64_t size_;
    std::uint64_t offset_ = 0;
};

class SigningMemoryTest : public BackendTest {
protected:
    void TearDown() override {
        Session::instance()->cache().remove(cacheKey_);
        BackendTest::TearDown();
    }
    Cache::Key cacheKey_;
};

TEST_F(SigningMemoryTest, LargeDetachedDocumentSignsInFlatMemory) {
    controlOk("container.create type=80 name=Large keyspec=1");
    const auto certificate = boost::make_shared<wincrypt::Certificate>(
        controlOk("container.issue type=80 name=Large keyspec=1 self=1 store=1 subject=CN=Large"), prompt());
    ASSERT_TRUE(
        certificate->link(NamedProvider(PROV_GOST_2012_256, cryptoPro2012, boost::none), L"\\\\.\\STANDIN\\Large"));
    // The container keeps no password of its own: the session's remembered one keeps the prompt closed.
    cacheKey_ = Cache::key("category_csp", certificate->serialNumber());
    Session::instance()->cache().store(cacheKey_, "any");
    const wincrypt::PrivateKey key(certificate);

    const auto signature = [&](std::uint64_t size) {
        GeneratedDocument document(size);
        std::istream in(&document);
        std::stringstream out;
        EXPECT_TRUE(key.sign(in, out, CMSG_DETACHED_FLAG, Format::Ber, {}));
        return out.str();
    };
    // A small signature first, so that what is loaded once for any signature is in the baseline.
    const std::string small = signature(1 << 20);
    if (!testsupport::resetPeakResident()) {
        GTEST_SKIP() << "no peak-memory reset here";
    }
    const long before = testsupport::residentKib();
    const std::string large = signature(64ull << 20);
    const long growth = testsupport::peakResidentKib() - before;
    EXPECT_LT(growth, 16 * 1024) << "peak grew by " << growth << " KB over a 64 MiB document";
    // Detached: the message holds the signature and the certificate, never the document; only the digest, the
    // signing time and the signature differ from the small one's.
    EXPECT_GT(large.size(), 0u);
    EXPECT_LT(large.size(), 8192u);
    EXPECT_NEAR(static_cast<double>(large.size()), static_cast<double>(small.size()), 4.0);
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test

// CryptoAPI hashes on a provider against the stand-in, judged by openssl dgst with the GOST engine: the three GOST
// digests over data around the 4096-byte block, the number of blocks handed to the library, and the failures.
#include "wincrypt_backend_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "shared/hex.h"
#include "wincrypt/hash.h"
#include "wincrypt/provider.h"

#include <testsupport/failing_input.h>

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

namespace korvo::plugin::wincrypt_test {
namespace {

using capi_test::controlOk;
using crypto::exception::CryptoException;
using crypto::exception::SystemException;

class HashTest : public BackendTest {
protected:
    // The provider of the 512-bit keys: it knows all three GOST digests.
    const wincrypt::Provider strong{crypto::IProvider::Type(PROV_GOST_2012_512), cryptoPro2012Strong};
};

// Data of that many bytes that differ from block to block.
std::string data(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    return bytes;
}

// The digest that `openssl dgst -r` prints first, in upper case.
std::string printedDigest(const std::string& printed) {
    std::string digest = printed.substr(0, printed.find(' '));
    for (char& c : digest) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digest;
}

TEST_F(HashTest, GostDigestsEqualOpenSsls) {
    struct Digest {
        const char* oid;
        const char* openssl;
    };
    const Digest digests[] = {
        {"1.2.643.2.2.9", "-md_gost94"},
        {"1.2.643.7.1.1.2.2", "-md_gost12_256"},
        {"1.2.643.7.1.1.2.3", "-md_gost12_512"},
    };
    for (const std::size_t size : {0, 1, 4095, 4096, 4097, 3 * 4096 + 17, 65536, 2 * 65536 + 4099}) {
        const std::string bytes = data(size);
        writeWork("data.bin", capi_test::toBytes(bytes));
        for (const Digest& digest : digests) {
            SCOPED_TRACE(std::string(digest.oid) + ", " + std::to_string(size) + " bytes");
            const capi_test::ToolRun judge = openssl({"dgst", digest.openssl, "-r", "data.bin"});
            ASSERT_EQ(judge.exitCode, 0) << judge.out;
            std::istringstream in(bytes);
            const std::string value = wincrypt::Hash(strong, digest.oid).create(in);
            EXPECT_EQ(hex::encode(value, "", false), printedDigest(judge.out));
        }
    }
    // The algorithm number form and the provider's own hash give the same value.
    std::istringstream first(data(5000));
    std::istringstream second(data(5000));
    std::istringstream third(data(5000));
    const std::string byOid = wincrypt::Hash(strong, "1.2.643.7.1.1.2.2").create(first);
    EXPECT_EQ(wincrypt::Hash(strong, ALG_ID(0x8021)).create(second), byOid);
    EXPECT_EQ(strong.hash({}, "1.2.643.7.1.1.2.2")->create(third), byOid);
}

TEST_F(HashTest, DataGoesToTheLibraryInBlocksOf4096Bytes) {
    // The number of CryptHashData calls: one more than the full blocks, the last one possibly empty.
    const struct {
        std::size_t size;
        int calls;
    } cases[] = {{0, 1},    {1, 1},      {4095, 1},   {4096, 2},          {4097, 2},
                 {8192, 3}, {65535, 16}, {65536, 17}, {65536 + 4097, 18}, {2 * 65536, 33}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        const std::string bytes = data(c.size);
        // Every call up to the expected count passes; a rule that fails the next call is never reached.
        controlOk("fail CryptHashData error=0x80090020 skip=" + std::to_string(c.calls));
        std::istringstream all(bytes);
        EXPECT_NO_THROW(wincrypt::Hash(strong, "1.2.643.7.1.1.2.2").create(all));
        controlOk("fail.clear");
        // Failing the last expected call shows that it happens.
        controlOk("fail CryptHashData error=0x80090020 skip=" + std::to_string(c.calls - 1));
        std::istringstream again(bytes);
        EXPECT_THROW(wincrypt::Hash(strong, "1.2.643.7.1.1.2.2").create(again), SystemException);
        controlOk("fail.clear");
    }
}

TEST_F(HashTest, FailuresAreErrorsNeverADigest) {
    std::istringstream empty;
    EXPECT_THROW(wincrypt::Hash(strong, "1.2.3.4"), SystemException) << "an OID the library does not know";
    EXPECT_THROW(wincrypt::Hash(strong, ""), SystemException);
    try {
        wincrypt::Hash(NamedProvider(PROV_GOST_2012_512, L"No Such CSP", boost::none), "1.2.643.7.1.1.2.2");
        ADD_FAILURE() << "no context, no hash";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.code().value(), 30004);
    }
    EXPECT_THROW(wincrypt::Hash(strong, ALG_ID(0x1234)), SystemException);

    // The second block cannot be read.
    testsupport::FailingInput failing(std::string(4096, 'x'), 4096);
    std::istream unreadable(&failing);
    EXPECT_THROW(wincrypt::Hash(strong, "1.2.643.7.1.1.2.2").create(unreadable), exception::ApplicationException)
        << "a read error is not the end of the data";

    controlOk("fail CryptGetHashParam error=0x80090020");
    EXPECT_THROW(wincrypt::Hash(strong, "1.2.643.7.1.1.2.2").create(empty), SystemException);
    controlOk("fail.clear");

    wincrypt::Hash unbound(strong, "1.2.643.7.1.1.2.2");
    unbound.create(empty);
    try {
        unbound.verify(std::string(64, '\0'));
        ADD_FAILURE() << "a provider's hash has no public key to verify with";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.code().value(), 30002);
    }
    EXPECT_THROW(unbound.sign(), SystemException) << "a verification context holds no key";
}

}  // namespace
}  // namespace korvo::plugin::wincrypt_test

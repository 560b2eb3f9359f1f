/*
 * Tests turning a hash name into a function that reads a stream and returns hex text, first
 * through HashFactory and then through the hash() operation above it. Names of Qt hashes are
 * answered without a provider, while GOST OIDs need one whose algorithm set lists them.
 * HashingProvider stands in for such a provider: it hands out a FixedHash with preset bytes and
 * records the certificate, the algorithm and the stream text it was given. A test sets the digest,
 * has the function made, runs it on a stream, and only then reads the records.
 */
#include "crypto_module/hash_factory.h"
#include "crypto_core/format/records.h"
#include "crypto_module/functions.h"

#include "crypto_core/i_hash.h"
#include "fake_crypto_objects.h"
#include "shared/file_info.h"
#include "testsupport/error_code.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <boost/make_shared.hpp>

#include <sstream>
#include <string>

namespace korvo::plugin::module {
namespace {

using crypto::IProvider;
using crypto::testing::FakeCertificate;
using crypto::testing::FakeProvider;
using testsupport::codeOf;
using Providers = std::set<boost::shared_ptr<IProvider>>;

// These OIDs serve both as the algorithm name asked for and as the entries in a fake provider's
// set, so a test controls which candidates can serve a request.
const std::string gost94 = "1.2.643.2.2.9";
const std::string gost256 = "1.2.643.7.1.1.2.2";
const std::string gost512 = "1.2.643.7.1.1.2.3";

// A digest that the provider hands out as it is, with the stream it was given.
class FixedHash : public crypto::IHash {
public:
    // The text behind `seen` is not owned: it lies in the HashingProvider that made this hash,
    // which must outlive every call of create().
    FixedHash(std::string digest, std::string* seen) : digest_(std::move(digest)), seen_(seen) {}
    std::string create(std::istream& data) override {
        std::ostringstream all;
        // Inserting an empty buffer sets failbit on `all`, but str() still gives the empty text,
        // so an empty stream is recorded like any other.
        all << data.rdbuf();
        *seen_ = all.str();
        return digest_;
    }
    // Present only because the interface asks for them; the hashing tests here read nothing but
    // create().
    std::string sign() override { return {}; }
    bool verify(boost::string_view) override { return false; }

private:
    std::string digest_;
    std::string* seen_;
};

class HashingProvider : public FakeProvider {
public:
    HashingProvider(Type type, std::wstring name, std::set<std::string> algorithms) : FakeProvider(type, name) {
        // The set is a member of the base class, so it can't stand in the initializer list and is
        // assigned here.
        algorithmSet = std::move(algorithms);
    }
    boost::shared_ptr<crypto::IHash> hash(const boost::shared_ptr<crypto::ICertificate>& certificate,
                                          boost::string_view algorithm) const override {
        // Only the presence of a certificate is kept, so a test can tell a hash asked for by
        // algorithm alone from one tied to a certificate.
        usedCertificate = static_cast<bool>(certificate);
        usedAlgorithm = std::string(algorithm);
        // The digest is copied at this moment, while `seen` is shared by address. A test that
        // changes `digest` must do so before the hash is made; text read later still shows up in
        // `seen`.
        return boost::make_shared<FixedHash>(digest, &seen);
    }
    std::string digest = std::string("\x12\x34", 2);
    // hash() is const in the interface, so the records it leaves have to be mutable.
    mutable std::string seen;
    mutable bool usedCertificate = false;
    mutable std::string usedAlgorithm;
};

// Returns the derived type, not IProvider, so that tests can set the digest and read the records.
boost::shared_ptr<HashingProvider> provider(IProvider::Type type, const std::wstring& name,
                                            std::set<std::string> algorithms) {
    return boost::make_shared<HashingProvider>(type, name, std::move(algorithms));
}

std::string digestOf(const HashFactory::Function& function, const std::string& data) {
    std::istringstream in(data);
    return function(in);
}

// Known answers: RFC 1320 (MD4), RFC 1321 (MD5), FIPS 180-2 examples (SHA family) for "abc".
TEST(QtHash, KnownAnswersInLowerCaseHex) {
    const struct {
        const char* name;
        const char* digest;
    } cases[] = {
        {"md4", "a448017aaf21d8525fc10ae87aa6729d"},
        {"md5", "900150983cd24fb0d6963f7d28e17f72"},
        {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha224", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha384", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha512",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
         "80e"
         "2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        // Comparing with the table also fixes the letter case: Qt digests come out in lower case,
        // unlike the provider digests further down.
        EXPECT_EQ(digestOf(HashFactory::create(c.name), "abc"), c.digest) << c.name;
        // The provider overload gives the Qt hash for these names, with no provider.
        const auto made = HashFactory::create(c.name, Providers{provider(80, L"P", {c.name})});
        // The candidate lists this very name and is still passed over, so a Qt name is settled
        // before the candidates count.
        EXPECT_FALSE(made.provider) << c.name;
        EXPECT_EQ(digestOf(made.function, "abc"), c.digest) << c.name;
    }
}

TEST(QtHash, LongStreamsHashInBlocksToTheWholeDigest) {
    // 196625 bytes: three runs of 64 KiB and a tail of 17, so a reader working in blocks of that
    // size must also take in a last, short one.
    std::string data(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The cast keeps the low eight bits: 7, 38, 69 and so on. As 31 is odd, each run of 256
        // bytes holds every value once, zero included, so stopping at a zero byte would change the
        // digest.
        data[i] = static_cast<char>(i * 31 + 7);
    }
    const QByteArray whole =
        QCryptographicHash::hash(QByteArray(data.data(), static_cast<int>(data.size())), QCryptographicHash::Sha256);
    EXPECT_EQ(digestOf(HashFactory::create("sha256"), data), whole.toHex().toStdString());
    // An empty stream is valid input and gives the digest of the empty message, not an error.
    EXPECT_EQ(digestOf(HashFactory::create("sha256"), ""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashFactoryErrors, NamesAreExactAndGostNeedsAProvider) {
    // The empty name has its own code, the same with and without a provider set.
    EXPECT_EQ(codeOf([] { HashFactory::create(""); }), 30015);
    EXPECT_EQ(codeOf([] { HashFactory::create("", Providers{}); }), 30015);
    EXPECT_EQ(codeOf([] { HashFactory::create("SHA256"); }), 30021);
    EXPECT_EQ(codeOf([] { HashFactory::create("sha3-256"); }), 30021);
    // A provider listing the misspelt name doesn't help: the name itself is refused, with the code
    // for an unsupported one and not the 30023 of a missing candidate.
    EXPECT_EQ(codeOf([] { HashFactory::create("SHA256", Providers{provider(80, L"P", {"SHA256"})}); }), 30021);
    // A GOST OID is no Qt hash: without any candidate provider it is not supported at all.
    EXPECT_EQ(codeOf([] { HashFactory::create(gost256); }), 30021);
    EXPECT_EQ(codeOf([] { HashFactory::create(gost256, Providers{}); }), 30021);
    // Candidates exist but none lists the OID.
    EXPECT_EQ(codeOf([] { HashFactory::create(gost256, Providers{provider(80, L"P", {gost512})}); }), 30023);
}

TEST(ProviderChoice, PreferredTypesWinAmongSeveralCandidates) {
    // Type 75 is written first in each list below and is never the answer, so the choice can't
    // come from the order of the arguments.
    const auto type75 = provider(75, L"A", {gost94, gost256});
    const auto type80 = provider(80, L"B", {gost256});
    const auto type2 = provider(2, L"C", {gost94, gost256});
    const auto type81 = provider(81, L"D", {gost512});
    // 75 comes first in provider order, but 80 is preferred for the 256-bit hash.
    EXPECT_EQ(internal::findBestProviderForAlgorithm(gost256, {type75, type80}), type80);
    // Neither 2 nor 75 is preferred for it: the first in provider order.
    EXPECT_EQ(internal::findBestProviderForAlgorithm(gost256, {type75, type2}), type2);
    // 2 and 75 are both preferred for GOST R 34.11-94: again the first in order.
    EXPECT_EQ(internal::findBestProviderForAlgorithm(gost94, {type75, type80, type2}), type2);
    // One candidate is taken whatever its type.
    EXPECT_EQ(internal::findBestProviderForAlgorithm(gost512, {type75, type81, type2}), type81);
    // Neither candidate lists the 512-bit OID, so there is nothing to prefer and the choice throws
    // instead of returning null.
    EXPECT_EQ(codeOf([&] { internal::findBestProviderForAlgorithm(gost512, {type75, type2}); }), 30023);
}

TEST(ProviderHash, DigestBytesInOrderAndGost94WithDigitsExchanged) {
    const auto holder = provider(80, L"P", {gost94, gost256, gost512});
    for (const auto& algorithm : {gost256, gost512}) {
        const auto made = HashFactory::create(algorithm, Providers{holder});
        EXPECT_EQ(made.provider, holder);
        // Bytes 0x12 0x34 read as "1234": high digit first, bytes in the order the provider gave
        // them.
        EXPECT_EQ(digestOf(made.function, "document"), "1234") << algorithm;
        EXPECT_EQ(holder->seen, "document");
        EXPECT_EQ(holder->usedAlgorithm, algorithm);
        EXPECT_FALSE(holder->usedCertificate);
    }
    // For this algorithm the two digits of each byte change places, 12 to 21 and 34 to 43, while
    // the bytes keep their order.
    EXPECT_EQ(digestOf(HashFactory::create(gost94, Providers{holder}).function, "x"), "2143");
    // 0x0a must give "0A": the leading zero stays, and letters are upper case. The new digest is
    // set before create() so that the hash made next carries it.
    holder->digest = std::string("\x0a\xbc\xde", 3);
    EXPECT_EQ(digestOf(HashFactory::create(gost256, Providers{holder}).function, "x"), "0ABCDE");
}

// Lets a test choose the algorithm the certificate names; it is empty until `hashOid` is set.
class CertificateWithHash : public FakeCertificate {
public:
    std::string hashOid;
    std::string hashAlgorithm() const override { return hashOid; }
};

// The trailing underscore is needed because `inline` is a keyword. The first argument is the
// content to hash, as the digests expected for "abc" show.
FileInfo inline_(const std::string& content) {
    return FileInfo(content, "");
}

TEST(HashOperation, QtHashesIgnoreProviderAndCertificate) {
    auto certificate = boost::make_shared<CertificateWithHash>();
    certificate->hashOid = gost512;
    // The certificate names another algorithm and the provider name matches nothing, yet neither
    // causes an error or shows in the response.
    const auto response = hash({}, certificate, inline_("abc"), "no such provider", "sha256");
    EXPECT_EQ(response->hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(response->provider, "");
    EXPECT_EQ(response->algorithm, "sha256");
    EXPECT_EQ(codeOf([&] { hash({}, certificate, inline_("abc"), "", "SHA256"); }), 30021);
}

TEST(HashOperation, TheCertificatesOwnProviderHashesWithTheCertificatesAlgorithm) {
    auto certificate = boost::make_shared<CertificateWithHash>();
    certificate->hashOid = gost512;
    const auto own = provider(81, L"Own Provider", {gost512});
    certificate->keyProvider = own;
    // Provider name and algorithm are both left empty, so each has to come from the certificate:
    // the algorithm from `hashOid`, the provider from `keyProvider`.
    const auto response = hash({}, certificate, inline_("abc"), "", "");
    EXPECT_EQ(response->algorithm, gost512);
    EXPECT_EQ(response->hash, "1234");
    EXPECT_EQ(response->provider, "Own Provider");
    EXPECT_EQ(own->seen, "abc");
}

}  // namespace
}  // namespace korvo::plugin::module

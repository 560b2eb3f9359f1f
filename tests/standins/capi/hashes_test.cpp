// Hashes, raw signatures and OID information, judged by OpenSSL's dgst and pkeyutl.
#include "key_helpers.h"

#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

#include <cstring>

namespace korvo::plugin::capi_test {
namespace {

class CapiHashes : public CapiTest {
protected:
    // A failure is reported but does not stop the test; the caller then gets whatever the call
    // left in the handle, normally 0.
    static HCRYPTHASH createHash(HCRYPTPROV provider, ALG_ID algorithm) {
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(capi().CryptCreateHash(provider, algorithm, 0, 0, &hash)) << std::hex << capi().GetLastError();
        return hash;
    }
    // Hashes the data in 4096-byte blocks, ending with an empty block when the length is a multiple of 4096,
    // as the back end does.
    static void feed(HCRYPTHASH hash, Bytes data) {
        // For 4097 bytes the blocks are 4096 and 1; for 4096 they are 4096 and 0; for no data
        // there is a single block of 0.
        std::size_t at = 0;
        do {
            const std::size_t block = std::min<std::size_t>(4096, data.size() - at);
            // An empty block goes in as a null pointer with length 0, which the call has to
            // accept. A failed assertion leaves only this helper, not the test.
            ASSERT_TRUE(
                capi().CryptHashData(hash, block > 0 ? data.data() + at : nullptr, static_cast<DWORD>(block), 0));
            at += block;
            if (block < 4096) {
                return;
            }
        } while (true);
    }
    // Reading the value closes the hash to further data, so everything must be fed before this is
    // called.
    static Bytes hashValue(HCRYPTHASH hash) {
        return sized(
            [&](BYTE* data, DWORD* size) { return capi().CryptGetHashParam(hash, HP_HASHVAL, data, size, 0); });
    }
    // Leaves the raw digest in a file named after the input with .hash added, replacing an earlier
    // one of that name.
    Bytes dgst(const std::string& option, const std::string& file) const {
        const ToolRun run = openssl({"dgst", option, "-binary", "-out", file + ".hash", file});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readWork(file + ".hash");
    }
    // The PEM private key of a no-PIN container's AT_KEYEXCHANGE key.
    void privateKeyPem(const std::string& domain, const std::string& name, const std::string& file) {
        // The pass phrase is the content of the root's secret file in lower-case hex, two digits a
        // byte: 0x3F becomes "3f".
        std::string secret;
        for (std::uint8_t byte : toBytes(testsupport::readFile(root() / "secret"))) {
            static const char* digits = "0123456789abcdef";
            secret += digits[byte >> 4];
            secret += digits[byte & 0xF];
        }
        // Without -topk8 the command reads the encrypted PKCS#8 key and writes it unencrypted, so
        // later commands need no pass phrase.
        const ToolRun key = openssl({"pkcs8", "-inform", "DER", "-passin", "pass:" + secret, "-in",
                                     (containerFolder(domain, name) / "key1.p8").string(), "-out", file});
        EXPECT_EQ(key.exitCode, 0) << key.err;
    }
};

// Gives the same bytes for the same length, so the file given to OpenSSL and the data fed to the
// hash agree. Values start 3, 10, 17 and wrap at 256: index 36 gives 255 and index 37 gives 262 -
// 256 = 6.
Bytes pattern(std::size_t length) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return data;
}

TEST_F(CapiHashes, HashValuesEqualOpenSslDigestsForBlockBoundaries) {
    struct HashCase {
        DWORD type;
        ALG_ID algorithm;
        const char* option;
    };
    // One algorithm appears under two provider types, 75 and 80, and must give the same digest in
    // both.
    const std::vector<HashCase> cases = {
        {75, 0x801E, "-md_gost94"},     {80, 0x801E, "-md_gost94"}, {80, 0x8021, "-md_gost12_256"},
        {81, 0x8022, "-md_gost12_512"}, {80, 0x8004, "-sha1"},      {24, 0x8003, "-md5"},
    };
    // The lengths cover no data, exactly one full block, and one byte more than a block.
    for (std::size_t length : {0, 4096, 4097}) {
        const std::string file = "data" + std::to_string(length);
        writeWork(file, pattern(length));
        for (const HashCase& c : cases) {
            const HCRYPTPROV provider = acquire("", "", c.type, 0xF0000040);
            const HCRYPTHASH hash = createHash(provider, c.algorithm);
            feed(hash, pattern(length));
            const Bytes value = hashValue(hash);
            EXPECT_EQ(value, dgst(c.option, file)) << c.option << " of " << length << " bytes";
            EXPECT_EQ(hashValue(hash), value) << "later reads repeat the value";
            // Even an empty update is refused once the value has been read.
            EXPECT_FALSE(capi().CryptHashData(hash, nullptr, 0, 0));
            EXPECT_EQ(capi().GetLastError(), NTE_BAD_HASH_STATE);
            EXPECT_TRUE(capi().CryptDestroyHash(hash));
            EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));
        }
    }
}

TEST_F(CapiHashes, TheSizeQueryLeavesTheHashOpen) {
    const HCRYPTPROV provider = acquire("", "", 81, 0xF0000040);
    const HCRYPTHASH hash = createHash(provider, 0x8022);
    DWORD size = 0;
    ASSERT_TRUE(capi().CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    EXPECT_EQ(size, 64u);
    Bytes small(10);
    // Ten bytes are too few for the 64-byte value. The failed read must leave the hash open, since
    // data is added right after it.
    size = 10;
    EXPECT_FALSE(capi().CryptGetHashParam(hash, HP_HASHVAL, small.data(), &size, 0));
    EXPECT_EQ(capi().GetLastError(), ERROR_MORE_DATA);
    Bytes data = toBytes("abc");
    EXPECT_TRUE(capi().CryptHashData(hash, data.data(), 3, 0));
    writeWork("abc", data);
    // Equality with the digest of "abc" alone shows that neither the size query nor the short read
    // changed the hash state.
    EXPECT_EQ(hashValue(hash), dgst("-md_gost12_512", "abc"));
    DWORD word = 0;
    // size is in and out, so it is set to the four bytes of word before these reads.
    size = 4;
    EXPECT_TRUE(capi().CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&word), &size, 0));
    EXPECT_EQ(word, 0x8022u);
    EXPECT_TRUE(capi().CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&word), &size, 0));
    EXPECT_EQ(word, 64u);
    EXPECT_FALSE(capi().CryptGetHashParam(hash, 3, reinterpret_cast<BYTE*>(&word), &size, 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_TYPE);
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
    // A destroyed handle gives NTE_BAD_HASH, unlike a finished but live hash, which gives
    // NTE_BAD_HASH_STATE.
    EXPECT_FALSE(capi().CryptHashData(hash, data.data(), 3, 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_HASH);
    EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));
}

TEST_F(CapiHashes, ProvidersHashOnlyWhatTheirTableLists) {
    struct Refusal {
        DWORD type;
        ALG_ID algorithm;
        HCRYPTKEY key;
        DWORD flags;
        DWORD error;
    };
    // Each row has one thing wrong: the first five an algorithm the provider type does not offer,
    // the sixth a key handle, the last a flag. For instance, 0x8021 is refused by type 75 although
    // type 80 accepts it.
    const std::vector<Refusal> cases = {
        {75, 0x8021, 0, 0, NTE_BAD_ALGID}, {80, 0x8022, 0, 0, NTE_BAD_ALGID}, {24, 0x801E, 0, 0, NTE_BAD_ALGID},
        {80, 0x8027, 0, 0, NTE_BAD_ALGID}, {80, 0x800C, 0, 0, NTE_BAD_ALGID}, {80, 0x8021, 7, 0, NTE_BAD_KEY},
        {80, 0x8021, 0, 1, NTE_BAD_FLAGS},
    };
    for (const Refusal& c : cases) {
        const HCRYPTPROV provider = acquire("", "", c.type, 0xF0000040);
        // Starts non-zero to prove that a refused call resets the handle.
        HCRYPTHASH hash = 3;
        EXPECT_FALSE(capi().CryptCreateHash(provider, c.algorithm, c.key, c.flags, &hash));
        EXPECT_EQ(capi().GetLastError(), c.error) << c.type << "/" << std::hex << c.algorithm;
        EXPECT_EQ(hash, 0u);
        EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));
    }
}

TEST_F(CapiHashes, RawSignaturesVerifyWithOpenSslReversed) {
    struct SignCase {
        DWORD type;
        ALG_ID algorithm;
        DWORD length;
    };
    // The expected length is twice the digest size: 64 bytes for a 32-byte digest and 128 for a
    // 64-byte one.
    for (const SignCase& c :
         std::vector<SignCase>{{75, 0x801E, 64}, {80, 0x8021, 64}, {80, 0x801E, 64}, {81, 0x8022, 128}}) {
        // Type and algorithm together keep the names distinct, as type 80 occurs twice. The
        // algorithm is printed in decimal, so the first name is signer75_32798.
        const std::string name = "signer" + std::to_string(c.type) + "_" + std::to_string(c.algorithm);
        makeContainer(c.type, name);
        const HCRYPTPROV provider = acquire(name, "", c.type, 0);
        const HCRYPTHASH hash = createHash(provider, c.algorithm);
        Bytes data = toBytes("document");
        ASSERT_TRUE(capi().CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
        DWORD size = 0;
        ASSERT_TRUE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
        EXPECT_EQ(size, c.length);
        // Both buffers take their length from the size query, and the same hash is signed twice,
        // so signing must not use it up.
        Bytes first(size);
        ASSERT_TRUE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, first.data(), &size));
        Bytes second(size);
        ASSERT_TRUE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, second.data(), &size));
        EXPECT_NE(first, second) << "GOST signatures are randomised";

        // The value is read after signing and must still be the digest that was signed, or the
        // check by OpenSSL fails.
        writeWork(name + ".hash", hashValue(hash));
        writeWork(name + ".sig", reversed(first));
        const std::string domain = "cryptopro";
        // pkeyutl takes the digest itself as input, not the document, which is why the hash file
        // is passed. pub1.der is the public half of the AT_KEYEXCHANGE key used above.
        const ToolRun verified = openssl({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                                          (containerFolder(domain, name) / "pub1.der").string(), "-in", name + ".hash",
                                          "-sigfile", name + ".sig"});
        EXPECT_EQ(verified.exitCode, 0) << name << ": " << verified.out << verified.err;
        EXPECT_NE(verified.out.find("Signature Verified Successfully"), std::string::npos);
        EXPECT_TRUE(capi().CryptDestroyHash(hash));
        EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));
    }
}

TEST_F(CapiHashes, OpenSslSignaturesReversedPassVerification) {
    for (DWORD type : {80u, 81u}) {
        const std::string name = "openssl" + std::to_string(type);
        // The digest width must fit the key: 512 bits for type 81 and 256 bits for type 80.
        const ALG_ID algorithm = type == 81 ? 0x8022 : 0x8021;
        makeContainer(type, name);
        privateKeyPem("cryptopro", name, name + ".pem");
        const HCRYPTPROV source = acquire(name, "", type, CRYPT_SILENT);
        Bytes flat = exportPublicKey(source, AT_KEYEXCHANGE);
        CERT_PUBLIC_KEY_INFO info = publicKeyInfo(flat);

        // The public key is imported into a second context opened without a container, so
        // verification works from the imported key alone.
        const HCRYPTPROV verifier = acquire("", "", type, 0xF0000040);
        HCRYPTKEY key = 0;
        ASSERT_TRUE(capi().CryptImportPublicKeyInfo(verifier, 65537, &info, &key));
        // Builds a fresh hash on each call and returns 0 or the last error. It also writes the
        // digest to the .hash file, which the signing command reads.
        const auto verify = [&](const Bytes& signature) {
            const HCRYPTHASH hash = createHash(verifier, algorithm);
            Bytes data = toBytes("signed by OpenSSL");
            EXPECT_TRUE(capi().CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
            writeWork(name + ".hash", hashValue(hash));
            const BOOL ok = capi().CryptVerifySignature(hash, signature.data(), static_cast<DWORD>(signature.size()),
                                                        key, nullptr, 0);
            const DWORD error = ok ? 0 : capi().GetLastError();
            EXPECT_TRUE(capi().CryptDestroyHash(hash));
            return error;
        };
        // Must come before the signing command, because this call is what first writes the digest
        // file.
        EXPECT_EQ(verify({}), NTE_BAD_SIGNATURE) << "an empty signature";
        const ToolRun signedByOpenSsl =
            openssl({"pkeyutl", "-sign", "-inkey", name + ".pem", "-in", name + ".hash", "-out", name + ".sig"});
        ASSERT_EQ(signedByOpenSsl.exitCode, 0) << signedByOpenSsl.err;
        const Bytes signature = reversed(readWork(name + ".sig"));
        EXPECT_EQ(verify(signature), 0u);
        // Starting from a good signature, the next checks change one bit, drop the last byte and
        // reverse the order; each must be refused.
        Bytes flipped = signature;
        flipped[5] ^= 0x01;
        EXPECT_EQ(verify(flipped), NTE_BAD_SIGNATURE);
        EXPECT_EQ(verify(Bytes(signature.begin(), signature.end() - 1)), NTE_BAD_SIGNATURE);
        EXPECT_EQ(verify(reversed(signature)), NTE_BAD_SIGNATURE) << "engine order is not the raw order";

        const HCRYPTHASH other = createHash(verifier, 0x801E);
        // Only type 81 has a 512-bit key, so the mismatch with a 256-bit hash can be tried only
        // there.
        if (type == 81) {
            EXPECT_FALSE(capi().CryptVerifySignature(other, signature.data(), 128, key, nullptr, 0));
            EXPECT_EQ(capi().GetLastError(), NTE_BAD_SIGNATURE) << "a 512-bit key takes no 256-bit hash";
        }
        // A zero key handle is reported as a bad key, not as a bad signature.
        EXPECT_FALSE(capi().CryptVerifySignature(other, signature.data(), 64, 0, nullptr, 0));
        EXPECT_EQ(capi().GetLastError(), NTE_BAD_KEY);
        EXPECT_TRUE(capi().CryptDestroyHash(other));
        EXPECT_TRUE(capi().CryptDestroyKey(key));
        EXPECT_TRUE(capi().CryptReleaseContext(verifier, 0));
        EXPECT_TRUE(capi().CryptReleaseContext(source, 0));
    }
}

TEST_F(CapiHashes, SigningRefusals) {
    makeContainer(80, "Guarded", "pin=77");
    makeContainer(81, "Wide");
    // No PIN is given here, so the first signing attempts meet a locked key.
    const HCRYPTPROV guarded = acquire("Guarded", "", 80, 0);
    HCRYPTHASH hash = createHash(guarded, 0x8021);
    DWORD size = 0;
    EXPECT_FALSE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), SCARD_W_CARD_NOT_AUTHENTICATED) << "checked on the size query too";
    // A key that does not exist is reported as missing even while the PIN has not been entered.
    EXPECT_FALSE(capi().CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_NO_KEY);
    std::string pin = "77";
    // The PIN is set on the context after the hash was created, and the same hash can then sign.
    ASSERT_TRUE(capi().CryptSetProvParam(guarded, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(pin.data()), 0));
    EXPECT_TRUE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_FALSE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 1, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_FLAGS);
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
    // The provider can compute this hash, but the key does not sign it; the refusal comes only at
    // signing.
    hash = createHash(guarded, 0x8004);
    EXPECT_FALSE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_ALGID);
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
    EXPECT_TRUE(capi().CryptReleaseContext(guarded, 0));

    const HCRYPTPROV wide = acquire("Wide", "", 81, 0);
    // Creating the 256-bit hash succeeds in a type 81 provider, so the width is checked against
    // the key when signing.
    hash = createHash(wide, 0x8021);
    EXPECT_FALSE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_ALGID) << "a 512-bit key signs 512-bit hashes only";
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
    EXPECT_TRUE(capi().CryptReleaseContext(wide, 0));

    // This context has no container, so it can hash but has no key to sign with.
    const HCRYPTPROV verification = acquire("", "", 80, 0xF0000040);
    hash = createHash(verification, 0x8021);
    EXPECT_FALSE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_NO_KEY);
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
    EXPECT_TRUE(capi().CryptReleaseContext(verification, 0));
}

TEST_F(CapiHashes, KeysKeepTheirContextAfterItsRelease) {
    makeContainer(80, "Kept");
    const HCRYPTPROV provider = acquire("Kept", "", 80, 0);
    const HCRYPTHASH hash = createHash(provider, 0x8021);
    // The caller's handle goes first, while the hash still refers to the context and its key; the
    // signature below must succeed all the same.
    EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));
    // The length is known for this key, so the signature is fetched in one call without a size
    // query.
    DWORD size = 64;
    Bytes signature(size);
    EXPECT_TRUE(capi().CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size));
    EXPECT_TRUE(capi().CryptDestroyHash(hash));
}

TEST_F(CapiHashes, CertificateHashesAndOidInformation) {
    const Bytes data = pattern(1000);
    // The provider argument is 0, so certificate hashes need no acquired context.
    const Bytes thumbprint = sized([&](BYTE* out, DWORD* size) {
        return capi().CryptHashCertificate(0, 0x8004, 0, data.data(), static_cast<DWORD>(data.size()), out, size);
    });
    EXPECT_EQ(thumbprint, sha1(data));
    const Bytes gost = sized([&](BYTE* out, DWORD* size) {
        return capi().CryptHashCertificate(0, 0x8021, 0, data.data(), static_cast<DWORD>(data.size()), out, size);
    });
    writeWork("thousand", data);
    // The digest is checked against OpenSSL over the same 1000 bytes, while the one above is
    // checked against the sha1 helper.
    EXPECT_EQ(gost, dgst("-md_gost12_256", "thousand"));

    struct OidCase {
        const char* oid;
        DWORD group;
        ALG_ID algorithm;
    };
    const std::vector<OidCase> known = {
        {"1.2.643.2.2.9", 1, 0x801E},          {"1.2.643.7.1.1.2.2", 1, 0x8021},  {"1.2.643.7.1.1.2.3", 1, 0x8022},
        {"1.3.14.3.2.26", 1, 0x8004},          {"1.2.840.113549.2.5", 1, 0x8003}, {"2.16.840.1.101.3.4.2.1", 1, 0x800C},
        {"2.16.840.1.101.3.4.2.3", 1, 0x800E}, {"1.2.643.2.2.19", 3, 0x2E23},     {"1.2.643.7.1.1.1.1", 3, 0x2E49},
        {"1.2.643.7.1.1.1.2", 3, 0x2E3D},
    };
    for (const OidCase& c : known) {
        // Copied into a string because the lookup takes a non-const pointer.
        std::string oid = c.oid;
        const CRYPT_OID_INFO* info = capi().CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid.data(), 0);
        ASSERT_NE(info, nullptr) << c.oid;
        EXPECT_EQ(info->size, sizeof(CRYPT_OID_INFO));
        EXPECT_STREQ(info->oid, c.oid);
        EXPECT_EQ(info->groupId, c.group);
        EXPECT_EQ(info->algId, c.algorithm);
        // Group 0 finds the entry in either group, and naming its own group must return the same
        // pointer, so callers compare it freely and do not free it.
        EXPECT_EQ(capi().CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid.data(), c.group), info) << "a static record";
        // Asks for the other of the two groups, 3 for 1 and 1 for 3, where the same OID must not
        // be found.
        EXPECT_EQ(capi().CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid.data(), c.group == 1 ? 3 : 1), nullptr);
    }
    std::string unknown = "1.2.3.4";
    EXPECT_EQ(capi().CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, unknown.data(), 0), nullptr);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_NOT_FOUND);
}

}  // namespace
}  // namespace korvo::plugin::capi_test

// Digests and raw GOST signatures, judged by OpenSSL's command line with the gost engine.
#include "softtoken_fixture.h"

#include <softtoken/look.h>
#include <testsupport/files.h>

#include <functional>
#include <thread>

namespace softtoken_test {
namespace {

namespace gost = softtoken::gost;

// Checks the token's digests and signatures against the openssl command, and the return codes
// around them. The fixture puts a neutral token in slot 0 and keeps one session open on it as
// session_, which the helpers share. Digest tests hash the same bytes on both sides and compare;
// signature tests import a key made outside, sign on the token and let openssl verify with the
// matching certificate. Other tests cover call order, buffer lengths, fault rules, a token that
// disappears and keys that may not sign. Tests that sign must log in first.
class Crypto : public SoftTokenTest {
protected:
    // The base set-up must run first, and the token must exist before a session can be opened on
    // its slot.
    void SetUp() override {
        SoftTokenTest::SetUp();
        root().addToken(neutralToken());
        session_ = openSession();
    }

    // The digest the way the product takes it: blocks of 4096 bytes, a final empty update, length call, value call.
    Bytes tokenDigest(CK_MECHANISM mechanism, const Bytes& data) {
        EXPECT_EQ(p11().C_DigestInit(session_, &mechanism), CKR_OK);
        // Empty data skips the loop, so only the empty update below reaches the token. 3 MiB + 5
        // bytes gives 768 full blocks and a last one of 5 bytes.
        for (std::size_t at = 0; at < data.size(); at += 4096) {
            const std::size_t size = std::min<std::size_t>(4096, data.size() - at);
            EXPECT_EQ(p11().C_DigestUpdate(session_, const_cast<CK_BYTE*>(data.data()) + at, size), CKR_OK);
        }
        // A null pointer is accepted here because the length is zero; with a nonzero length it is
        // an argument error.
        EXPECT_EQ(p11().C_DigestUpdate(session_, nullptr, 0), CKR_OK);
        CK_ULONG length = 0;
        // Without a buffer the call reports the length and leaves the operation active, so the
        // second call can still fetch the digest.
        EXPECT_EQ(p11().C_DigestFinal(session_, nullptr, &length), CKR_OK);
        Bytes digest(length);
        EXPECT_EQ(p11().C_DigestFinal(session_, digest.data(), &length), CKR_OK);
        return digest;
    }

    Bytes opensslDigest(const std::string& option, const Bytes& data) {
        // The data goes through files in the work folder under fixed names, so each call replaces
        // the files of the one before.
        writeWork("digested", data);
        const auto run =
            openssl({"dgst", option, "-binary", "-out", work("digest").string(), work("digested").string()}, work("."));
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return readWork("digest");
    }

    CK_OBJECT_HANDLE privateKey(const std::string& id) {
        // Private keys can be searched for only after a login, so the caller must have logged in
        // on the token.
        const auto keys = find(session_, Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY).text(CKA_ID, id));
        EXPECT_EQ(keys.size(), 1u);
        return keys.empty() ? CK_INVALID_HANDLE : keys[0];
    }

    // Whether OpenSSL accepts the raw signature of the digest under the certificate's key.
    bool verifies(const KeyFiles& files, const Bytes& digest, const Bytes& signature) {
        writeWork("tbs", digest);
        writeWork("signature", signature);
        // The digest is passed as the input itself because pkeyutl works on it without hashing.
        // Any nonzero exit counts as "not verified", so a negative check means something only
        // beside a positive one with the same files.
        return openssl({"pkeyutl", "-verify", "-certin", "-inkey", files.certificate.string(), "-in",
                        work("tbs").string(), "-sigfile", work("signature").string()},
                       work("."))
                   .exitCode == 0;
    }

    CK_SESSION_HANDLE session_ = 0;
};

// Index times 7 alone would repeat every 256 bytes, and the blocks of 4096 would be identical. The
// added index / 251 shifts the sequence: byte 0 is 0, byte 256 is 1 and byte 4096 is 16. A lost,
// repeated or swapped block therefore changes the data being hashed.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<unsigned char>(index * 7 + index / 251);
    }
    return bytes;
}

TEST_F(Crypto, DigestsAreTheBytesOfOpenSsl) {
    struct Row {
        CK_MECHANISM_TYPE mechanism;
        gost::DerOid parameter;
        const char* option;
    };
    const Row rows[] = {
        {CKM_GOSTR3411, gost::derOid(gost::digest94Der), "-md_gost94"},
        {gost::CKM_GOSTR3411_2012_256, gost::derOid(gost::digest2012_256Der), "-md_gost12_256"},
        {gost::CKM_GOSTR3411_2012_512, gost::derOid(gost::digest2012_512Der), "-md_gost12_512"},
        {CKM_SHA256, {nullptr, 0}, "-sha256"},
    };
    for (const Row& row : rows) {
        // The sizes cover no data at all, exactly two blocks of 4096, and many blocks with a short
        // tail.
        for (const std::size_t size : {std::size_t{0}, std::size_t{8192}, std::size_t{3 * 1024 * 1024 + 5}}) {
            SCOPED_TRACE(std::string(row.option) + " of " + std::to_string(size) + " bytes");
            const Bytes data = pattern(size);
            const Bytes expected = opensslDigest(row.option, data);
            // Stops here if openssl produced nothing, since two empty results would otherwise
            // compare as equal.
            ASSERT_FALSE(expected.empty());
            // A writable copy, because CK_MECHANISM holds a non-const pointer. For SHA-256 nothing
            // is copied, and the token gets a pointer with length 0, which it must accept as no
            // parameter.
            CK_BYTE parameter[16];
            std::copy_n(row.parameter.data, row.parameter.size, parameter);
            // With its parameter, and without one as the product sends it to "ESMARTToken GOST".
            EXPECT_EQ(tokenDigest({row.mechanism, parameter, row.parameter.size}, data), expected);
            EXPECT_EQ(tokenDigest({row.mechanism, nullptr, 0}, data), expected);
        }
    }
}

TEST_F(Crypto, DigestCallsFollowTheLengthConvention) {
    CK_MECHANISM mechanism{gost::CKM_GOSTR3411_2012_512, nullptr, 0};
    const Bytes data = pattern(100);
    ASSERT_EQ(p11().C_DigestInit(session_, &mechanism), CKR_OK);
    // A second start is refused and must leave the first operation intact, as the calls below go
    // on with it.
    EXPECT_EQ(p11().C_DigestInit(session_, &mechanism), CKR_OPERATION_ACTIVE);
    CK_BYTE out[64];
    CK_ULONG length = 0;
    EXPECT_EQ(p11().C_Digest(session_, const_cast<CK_BYTE*>(data.data()), 100, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 64u);
    // One byte short of the 64 needed. The token must refuse, write the needed length back and
    // keep the operation for another try.
    length = 63;
    EXPECT_EQ(p11().C_Digest(session_, const_cast<CK_BYTE*>(data.data()), 100, out, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u) << "the operation stays active";
    ASSERT_EQ(p11().C_Digest(session_, const_cast<CK_BYTE*>(data.data()), 100, out, &length), CKR_OK);
    // The same 100 bytes were passed in three calls. A match shows that the length query and the
    // failed try added nothing to the hash.
    EXPECT_EQ(Bytes(out, out + 64), opensslDigest("-md_gost12_512", data));
    EXPECT_EQ(p11().C_DigestFinal(session_, out, &length), CKR_OPERATION_NOT_INITIALIZED);
    // No digest is active any more, yet the answer is about the arguments: a null pointer with
    // length 5 is rejected before the missing operation is.
    EXPECT_EQ(p11().C_DigestUpdate(session_, nullptr, 5), CKR_ARGUMENTS_BAD);

    admin::TokenSpec bare = neutralToken(1);
    // An explicit list replaces the default one, so a digest that works on slot 0 is refused on
    // this token.
    bare.mechanisms = std::vector<CK_MECHANISM_TYPE>{CKM_GOSTR3411, 0x1202};
    root().addToken(bare);
    const CK_SESSION_HANDLE other = openSession(1);
    CK_BYTE wrongParameter[] = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03};
    struct Case {
        CK_SESSION_HANDLE session;
        CK_MECHANISM mechanism;
        CK_RV rv;
    };
    // The last two rows tell two mistakes apart: a real parameter given to SHA-256, which takes
    // none, and a null pointer with a nonzero length.
    const Case cases[] = {
        {other, {gost::CKM_GOSTR3411_2012_256, nullptr, 0}, CKR_MECHANISM_INVALID},  // not in the token's list
        {other, {0x1202, nullptr, 0}, CKR_MECHANISM_INVALID},                        // listed, not a digest
        {other, {CKM_GOSTR3411, wrongParameter, sizeof wrongParameter}, CKR_MECHANISM_PARAM_INVALID},
        {session_, {gost::CKM_GOSTR3411_2012_256, wrongParameter, sizeof wrongParameter}, CKR_MECHANISM_PARAM_INVALID},
        {session_, {CKM_SHA256, wrongParameter, sizeof wrongParameter}, CKR_MECHANISM_PARAM_INVALID},
        {session_, {CKM_SHA256, nullptr, 4}, CKR_ARGUMENTS_BAD},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.mechanism.mechanism);
        // C_DigestInit takes a non-const pointer, so the constant row is copied. Since each start
        // must fail, no operation stays active to disturb the next row on the same session.
        CK_MECHANISM mechanism = each.mechanism;
        EXPECT_EQ(p11().C_DigestInit(each.session, &mechanism), each.rv);
    }
}

// A run of updates skips looking at the storage between looks; fault counters and the call log still see each call.
TEST_F(Crypto, EveryDigestUpdateOfARunCountsForFaultRulesAndTheCallLog) {
    // skip=300 lets 300 calls through and forces the next one.
    root().addFault("C_DigestUpdate rv=0x30 skip=300");
    root().setCallLog(true);
    CK_MECHANISM mechanism{gost::CKM_GOSTR3411_2012_256, nullptr, 0};
    ASSERT_EQ(p11().C_DigestInit(session_, &mechanism), CKR_OK);
    CK_BYTE block[64] = {};
    for (int update = 0; update < 300; ++update) {
        ASSERT_EQ(p11().C_DigestUpdate(session_, block, sizeof block), CKR_OK) << "update " << update;
    }
    EXPECT_EQ(p11().C_DigestUpdate(session_, block, sizeof block), 0x30u) << "the rule's 301st call is forced";
    // A forced error must not end the digest: the operation goes on, and the rule does not fire
    // again.
    EXPECT_EQ(p11().C_DigestUpdate(session_, block, sizeof block), CKR_OK) << "and only that one";
    const std::vector<std::string> lines = callLog();
    root().setCallLog(false);
    std::size_t logged = 0;
    std::size_t forced = 0;
    for (const std::string& line : lines) {
        // The spaces around the name keep other text that merely contains it from counting.
        logged += line.find(" C_DigestUpdate ") != std::string::npos ? 1 : 0;
        forced += line.find(" C_DigestUpdate ") != std::string::npos && line.find(" forced") != std::string::npos;
    }
    // 300 updates that passed, the forced one and the one after it.
    EXPECT_EQ(logged, 302u);
    EXPECT_EQ(forced, 1u);
}

// A token taken away in the middle of a hash is noticed by the first update that begins a look interval later.
TEST_F(Crypto, ADigestUpdateNoticesATokenGoneSinceTheLastLook) {
    root().addToken(neutralToken(1));
    root().addToken(neutralToken(2));
    struct Case {
        const char* what;
        CK_SLOT_ID slot;
        std::function<void()> change;
    };
    // Each case has a token of its own, because the change makes the session on it unusable. Slot
    // 0 uses the session from the set-up.
    const Case cases[] = {
        {"removed", 0, [] { root().removeToken(0); }},
        {"reader unplugged", 1, [] { root().deleteToken(1); }},
        {"replaced", 2, [] { replaceToken(2); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const CK_SESSION_HANDLE session = each.slot == 0 ? session_ : openSession(each.slot);
        CK_MECHANISM mechanism{gost::CKM_GOSTR3411_2012_512, nullptr, 0};
        ASSERT_EQ(p11().C_DigestInit(session, &mechanism), CKR_OK);
        CK_BYTE block[4096] = {};
        // This update must succeed before the change, so the error that follows can come only from
        // the token's disappearance.
        ASSERT_EQ(p11().C_DigestUpdate(session, block, sizeof block), CKR_OK);
        each.change();
        // Waits two look intervals, so the next update is certain to be due for a fresh look at
        // the storage.
        std::this_thread::sleep_for(softtoken::lookInterval * 2);
        // The first update after the loss reports the removal, and with that the session ends, so
        // the same call then finds no session. This holds for the replaced token too, even though
        // its slot is filled again.
        EXPECT_EQ(p11().C_DigestUpdate(session, block, sizeof block), CKR_DEVICE_REMOVED);
        EXPECT_EQ(p11().C_DigestUpdate(session, block, sizeof block), CKR_SESSION_HANDLE_INVALID);
    }
}

TEST_F(Crypto, RawSignaturesVerifyWithOpenSslAndTheirReversalDoesNot) {
    struct Row {
        const char* algorithm;
        const char* paramSet;
        CK_MECHANISM_TYPE mechanism;
        const char* digestOption;
    };
    const Row rows[] = {
        {"gost2001", "A", CKM_GOSTR3410, "-md_gost94"},
        {"gost2012_256", "A", CKM_GOSTR3410, "-md_gost12_256"},
        {"gost2012_256", "TCB", CKM_GOSTR3410, "-md_gost12_256"},
        {"gost2012_512", "A", gost::CKM_GOSTR3410_512, "-md_gost12_512"},
        {"gost2012_512", "C", gost::CKM_GOSTR3410_512, "-md_gost12_512"},
    };
    // One login before the loop serves all rows; without it the imported private keys could be
    // neither found nor used.
    ASSERT_EQ(login(session_, userPin), CKR_OK);
    for (const Row& row : rows) {
        // The parameter set is part of the ID, so privateKey() finds one key even though two
        // algorithms appear twice in the table.
        const std::string id = std::string(row.algorithm) + "-" + row.paramSet;
        SCOPED_TRACE(id);
        const KeyFiles files = makeKey(id, row.algorithm, row.paramSet);
        root().importKey(0, files.key, id, "");
        const Bytes digest = opensslDigest(row.digestOption, bytesOf("document " + id));
        CK_MECHANISM mechanism{row.mechanism, nullptr, 0};
        ASSERT_EQ(p11().C_SignInit(session_, &mechanism, privateKey(id)), CKR_OK);
        CK_ULONG length = 0;
        ASSERT_EQ(p11().C_Sign(session_, const_cast<CK_BYTE*>(digest.data()), digest.size(), nullptr, &length), CKR_OK);
        // Deliberately one byte too small, for example 63 instead of 64. The failed call must
        // write the full length back, and the resize below relies on that.
        Bytes signature(length - 1);
        length = signature.size();
        EXPECT_EQ(p11().C_Sign(session_, const_cast<CK_BYTE*>(digest.data()), digest.size(), signature.data(), &length),
                  CKR_BUFFER_TOO_SMALL);
        signature.resize(length);
        ASSERT_EQ(p11().C_Sign(session_, const_cast<CK_BYTE*>(digest.data()), digest.size(), signature.data(), &length),
                  CKR_OK);
        // A GOST signature is two numbers, each as long as the digest: 32 bytes give 64, and 64
        // give 128.
        EXPECT_EQ(signature.size(), digest.size() * 2);
        EXPECT_TRUE(verifies(files, digest, signature));
        // Pins down the byte order: the token's bytes must verify as they are, and must no longer
        // do so once reversed.
        EXPECT_FALSE(verifies(files, digest, reversed(signature)));
        EXPECT_EQ(p11().C_Sign(session_, const_cast<CK_BYTE*>(digest.data()), digest.size(), signature.data(), &length),
                  CKR_OPERATION_NOT_INITIALIZED)
            << "a full buffer ends the operation";
    }
}

TEST_F(Crypto, KeysThatCannotSignWithTheMechanism) {
    const admin::KeyPairHandles narrow = root().generate(0, "1.2.643.7.1.2.1.1.1", "narrow");
    const admin::KeyPairHandles wide = root().generate(0, "1.2.643.7.1.2.1.2.1", "wide");
    // Scalar 1 (little-endian) under TC 26 set A: a key the library could use, were it allowed to sign.
    const std::string paramSet = "CKA_GOSTR3410_PARAMS=hex:06092a8503070102010101";
    // "01" and 62 zeros make 64 hex digits, which is the 32 bytes of a 256-bit scalar.
    const std::string scalarOne = "CKA_VALUE=hex:01" + std::string(62, '0');
    // The value and parameters are usable, so a refusal can come only from CKA_SIGN=false.
    const CK_OBJECT_HANDLE noSign =
        root().addObject(0, {"CKA_CLASS=ulong:3", "CKA_KEY_TYPE=ulong:0x30", "CKA_TOKEN=true", "CKA_PRIVATE=true",
                             "CKA_SIGN=false", paramSet, scalarOne});
    const CK_OBJECT_HANDLE rsa = root().addObject(
        0, {"CKA_CLASS=ulong:3", "CKA_KEY_TYPE=ulong:0", "CKA_TOKEN=true", "CKA_PRIVATE=true", "CKA_SIGN=true"});
    // Has every attribute a signing key needs, but a value of 2 bytes instead of 32.
    const CK_OBJECT_HANDLE shortValue =
        root().addObject(0, {"CKA_CLASS=ulong:3", "CKA_KEY_TYPE=ulong:0x30", "CKA_TOKEN=true", "CKA_PRIVATE=true",
                             "CKA_SIGN=true", paramSet, "CKA_VALUE=hex:0102"});
    CK_MECHANISM narrowSign{CKM_GOSTR3410, nullptr, 0};
    CK_MECHANISM wideSign{gost::CKM_GOSTR3410_512, nullptr, 0};
    CK_BYTE parameter[] = {1};
    CK_MECHANISM withParameter{CKM_GOSTR3410, parameter, 1};
    CK_MECHANISM digestMechanism{CKM_GOSTR3411, nullptr, 0};
    // Must come before the login: the handle is known from generate(), yet a private key may not
    // be used by a session that is not logged in.
    EXPECT_EQ(p11().C_SignInit(session_, &narrowSign, narrow.privateKey), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login(session_, userPin), CKR_OK);
    struct Case {
        const char* what;
        CK_MECHANISM* mechanism;
        CK_OBJECT_HANDLE key;
        CK_RV rv;
    };
    const Case cases[] = {
        {"a 512-bit key with the 256-bit mechanism", &narrowSign, wide.privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {"a 256-bit key with the 512-bit mechanism", &wideSign, narrow.privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {"an RSA key", &narrowSign, rsa, CKR_KEY_TYPE_INCONSISTENT},
        {"a value of the wrong length", &narrowSign, shortValue, CKR_KEY_TYPE_INCONSISTENT},
        {"a public key", &narrowSign, narrow.publicKey, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"a key that may not sign", &narrowSign, noSign, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {"a mechanism parameter", &withParameter, narrow.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {"a digest mechanism", &digestMechanism, narrow.privateKey, CKR_MECHANISM_INVALID},
        {"an unknown handle", &narrowSign, 4242, CKR_OBJECT_HANDLE_INVALID},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // A refused start must leave no operation behind; otherwise the next row, and the valid
        // start after the loop, would get CKR_OPERATION_ACTIVE.
        EXPECT_EQ(p11().C_SignInit(session_, each.mechanism, each.key), each.rv);
    }

    ASSERT_EQ(p11().C_SignInit(session_, &narrowSign, narrow.privateKey), CKR_OK);
    EXPECT_EQ(p11().C_SignInit(session_, &narrowSign, narrow.privateKey), CKR_OPERATION_ACTIVE);
    CK_BYTE digest[64] = {};
    CK_ULONG length = 64;
    // The buffer has room for the 64-byte signature, so the complaint is about the input: a
    // 256-bit key signs 32 bytes, not 64.
    EXPECT_EQ(p11().C_Sign(session_, digest, 64, digest, &length), CKR_DATA_LEN_RANGE);
    // Signing works in a single C_Sign call, so the multi-part ending is answered as unsupported.
    EXPECT_EQ(p11().C_SignFinal(session_, digest, &length), CKR_FUNCTION_NOT_SUPPORTED);
}

}  // namespace
}  // namespace softtoken_test

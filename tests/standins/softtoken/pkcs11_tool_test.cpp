// pkcs11-tool of Debian's opensc, a PKCS#11 client written by others, judges the soft token from outside.
#include "softtoken_fixture.h"

#include <testsupport/files.h>

namespace softtoken_test {
namespace {

// Runs the command line client pkcs11-tool against the token and looks for expected pieces in its
// printed output. SetUp adds one token; keys, certificates and PIN states are then prepared
// through root(). Hashes and signatures are written to work files and checked against openssl, so
// two independent programs have to agree with the token. Login takes place within a run, through
// the --login and --pin arguments, whereas PIN counters and stored objects last from one run to
// the next.
class Pkcs11Tool : public SoftTokenTest {
protected:
    void SetUp() override {
        SoftTokenTest::SetUp();
        root().addToken(neutralToken());
    }

    // A run that must succeed; its standard output.
    std::string tool(const std::vector<std::string>& args) {
        const ProgramRun run = pkcs11Tool(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        return run.out;
    }

    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(Pkcs11Tool, ListsTokensWithTheirTextsVersionsAndFlags) {
    admin::TokenSpec second = neutralToken(4);
    second.label = "Second";
    second.model = "JaCarta GOST 2.0";
    second.serial = "4F2A";
    second.hardware = {1, 2};
    second.firmware = {3, 4};
    root().addToken(second);
    admin::TokenSpec absent = neutralToken(6);
    absent.serial = "AB";
    root().addToken(absent);
    // Removing the token leaves its slot behind, which gives the listing an empty slot to show.
    root().removeToken(6);

    const std::string info = tool({"-I"});
    EXPECT_TRUE(has(info, "Cryptoki version 2.40")) << info;
    EXPECT_TRUE(has(info, "softtoken")) << info;

    const std::string slots = tool({"-L"});
    // The spacing is the tool's own column layout and must match exactly. "Slot 2 (0x6)" shows
    // position and ID side by side: the slots are 0, 4 and 6, so ID 6 stands at position 2.
    for (const char* part :
         {"Slot 0 (0x0)", "token label        : Test token", "token model        : Rutoken ECP",
          "serial num         : 00000001", "token label        : Second", "token model        : JaCarta GOST 2.0",
          "hardware version   : 1.2", "firmware version   : 3.4", "serial num         : 4F2A",
          "login required, rng, token initialized, PIN initialized", "Slot 2 (0x6)", "(empty)"}) {
        EXPECT_TRUE(has(slots, part)) << part << "\n" << slots;
    }
    // This listing covers only slots that hold a token, so the emptied one must not appear.
    const std::string present = tool({"-T"});
    EXPECT_TRUE(has(present, "Second")) << present;
    EXPECT_FALSE(has(present, "0x6")) << present;
}

TEST_F(Pkcs11Tool, ListsPrivateObjectsOnlyAfterLogin) {
    const KeyFiles files = makeKey("listed", "gost2012_256", "A");
    root().importKey(0, files.key, "hex:a1", "listed");
    root().importCertificate(0, files.certificate, "hex:a1", "listed");
    const std::string anonymous = tool({"-O"});
    EXPECT_TRUE(has(anonymous, "Certificate Object")) << anonymous;
    EXPECT_TRUE(has(anonymous, "Public Key Object")) << anonymous;
    EXPECT_FALSE(has(anonymous, "Private Key Object")) << anonymous;
    const std::string loggedIn = tool({"-O", "--login", "--pin", userPin});
    EXPECT_TRUE(has(loggedIn, "Private Key Object")) << loggedIn;
    EXPECT_TRUE(has(loggedIn, "ID:         a1")) << loggedIn;
    // Cuts the listing at the private key's heading. Without that heading substr would throw, so
    // the check below can't pass for lack of a key.
    const std::string privateEntry = loggedIn.substr(loggedIn.find("Private Key Object"));
    // The heading "Private Key Object" is 18 characters long, so searching from 20 skips its own
    // "Object" and stops at the next entry's. If the key comes last, the rest of the text is
    // taken.
    EXPECT_FALSE(has(privateEntry.substr(0, privateEntry.find("Object", 20)), "VALUE")) << privateEntry;
}

TEST_F(Pkcs11Tool, WrongPinsLockTheTokenAndTheSoUnlocksIt) {
    // In the order of the tries: the loop makes one wrong login per flag, so the first flag
    // belongs to 2 tries left, the second to 1 and the third to 0.
    const char* flags[] = {"user PIN count low", "final user PIN try", "user PIN locked"};
    // Makes the number of tries match the three flags, whatever limit the token started with.
    root().changePin(0, admin::PinChange{false, std::nullopt, 3ul, false, false});
    for (const char* flag : flags) {
        SCOPED_TRACE(flag);
        const ProgramRun wrong = pkcs11Tool({"-O", "--login", "--pin", "00000000"});
        EXPECT_NE(wrong.exitCode, 0);
        EXPECT_TRUE(has(tool({"-L"}), flag));
    }
    const ProgramRun locked = pkcs11Tool({"-O", "--login", "--pin", userPin});
    EXPECT_NE(locked.exitCode, 0) << "a locked PIN refuses even the right one";
    // Logs in as SO and sets a new user PIN in a single run, which also clears the lock.
    tool({"--login", "--login-type", "so", "--so-pin", soPin, "--init-pin", "--new-pin", "11223344"});
    const std::string after = tool({"-L"});
    EXPECT_FALSE(has(after, "locked")) << after;
    EXPECT_FALSE(has(after, "final user PIN try")) << after;
    // The returned text isn't needed; tool itself checks that the login with the new PIN succeeds.
    tool({"-O", "--login", "--pin", "11223344"});
}

TEST_F(Pkcs11Tool, HashesAreTheBytesOfOpenSslDgst) {
    const std::pair<const char*, const char*> mechanisms[] = {
        {"GOSTR3411", "-md_gost94"}, {"GOSTR3411-12-256", "-md_gost12_256"}, {"GOSTR3411-12-512", "-md_gost12_512"}};
    // Empty input, an exact multiple of 4096 (16384 bytes), and 524291 bytes, which is long and
    // ends in a partial block.
    for (const std::size_t size : {std::size_t{0}, std::size_t{4 * 4096}, std::size_t{512 * 1024 + 3}}) {
        Bytes data(size);
        for (std::size_t index = 0; index < size; ++index) {
            // The pattern repeats after 253 bytes, which doesn't divide evenly into blocks of a
            // power of two. Neighbouring blocks therefore differ, and a lost, repeated or swapped
            // one changes the digest.
            data[index] = static_cast<unsigned char>(index % 253);
        }
        writeWork("input", data);
        for (const auto& [mechanism, option] : mechanisms) {
            SCOPED_TRACE(std::string(mechanism) + " of " + std::to_string(size) + " bytes");
            tool({"--hash", "-m", mechanism, "-i", work("input").string(), "-o", work("token-digest").string()});
            const auto reference =
                openssl({"dgst", option, "-binary", "-out", work("openssl-digest").string(), work("input").string()},
                        work("."));
            ASSERT_EQ(reference.exitCode, 0) << reference.output;
            EXPECT_EQ(readWork("token-digest"), readWork("openssl-digest"));
            // Two empty files would compare equal, so this makes sure that a digest was written at
            // all.
            EXPECT_FALSE(readWork("token-digest").empty());
        }
    }
}

TEST_F(Pkcs11Tool, RawSignaturesVerifyAndTheirReversalDoesNot) {
    struct Row {
        const char* algorithm;
        const char* paramSet;
        const char* mechanism;
        const char* digest;
        const char* id;
    };
    const Row rows[] = {
        {"gost2012_256", "A", "GOSTR3410", "-md_gost12_256", "b1"},
        {"gost2012_512", "A", "0xD4321006", "-md_gost12_512", "b2"},
    };
    writeWork("document", bytesOf("a document signed on the token"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.algorithm);
        const KeyFiles files = makeKey(row.id, row.algorithm, row.paramSet);
        // One ID per row keeps the keys apart on the token. The hex prefix makes its bytes match
        // what the tool reads from --id.
        root().importKey(0, files.key, std::string("hex:") + row.id, row.id);
        // The token signs a finished digest, so openssl does the hashing first and the same digest
        // file later serves for verification.
        const auto digested = openssl(
            {"dgst", row.digest, "-binary", "-out", work("digest").string(), work("document").string()}, work("."));
        ASSERT_EQ(digested.exitCode, 0) << digested.output;
        tool({"--sign", "-m", row.mechanism, "--login", "--pin", userPin, "--id", row.id, "-i", work("digest").string(),
              "-o", work("signature").string()});
        // Both programs must agree on the byte order of the signature. If the reversed form
        // verified as well, the check of the good one would say nothing about order.
        writeWork("reversed", reversed(readWork("signature")));
        // Verifies with the public key from the certificate made outside the token, so the token
        // has no part in the judgement.
        const auto verify = [&](const char* signature) {
            return openssl({"pkeyutl", "-verify", "-certin", "-inkey", files.certificate.string(), "-in",
                            work("digest").string(), "-sigfile", work(signature).string()},
                           work("."));
        };
        const auto good = verify("signature");
        EXPECT_EQ(good.exitCode, 0) << good.output;
        EXPECT_TRUE(has(good.output, "Signature Verified Successfully")) << good.output;
        EXPECT_NE(verify("reversed").exitCode, 0);
    }
}

TEST_F(Pkcs11Tool, GeneratesKeyPairsThatListWithTheirParameters) {
    struct Row {
        const char* keyType;
        const char* id;
        const char* listed;
        const char* paramSetHex;
    };
    // The hex strings are whole DER object identifiers: tag 06, then the length, 07 in the first
    // row and 09 in the second, then that many bytes.
    const Row rows[] = {
        {"GOSTR3410-2012-256:B", "c1", "GOSTR3410-2012-256", "06072a850302022301"},
        {"GOSTR3410-2012-512:A", "c2", "GOSTR3410-2012-512", "06092a8503070102010201"},
    };
    // Both pairs are generated before anything is listed, so the checks below must also find the
    // right entry among several.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keyType);
        tool({"-k", "--key-type", row.keyType, "--login", "--pin", userPin, "--id", row.id, "--label", row.id});
    }
    const std::string listed = tool({"-O", "--login", "--pin", userPin});
    for (const Row& row : rows) {
        const std::size_t at = listed.find(std::string("Public Key Object; ") + row.listed);
        ASSERT_NE(at, std::string::npos) << listed;
        // A window of 800 characters from the heading keeps the search near this key; substr
        // shortens it when less text is left.
        const std::string entry = listed.substr(at, 800);
        EXPECT_TRUE(has(entry, std::string("PARAMS OID: ") + row.paramSetHex)) << entry;
        EXPECT_TRUE(has(entry, std::string("ID:         ") + row.id)) << entry;
        EXPECT_TRUE(has(listed, std::string("Private Key Object; ") + row.listed)) << listed;
    }
    // Looks through the whole listing, so one key pair with these properties is enough to satisfy
    // it.
    EXPECT_TRUE(has(listed, "Access:     sensitive, always sensitive, never extractable, local")) << listed;
}

}  // namespace
}  // namespace softtoken_test

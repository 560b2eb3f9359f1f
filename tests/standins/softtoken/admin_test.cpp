// softtoken-admin: what scripts and the run command provision, seen through the library.
#include "softtoken_fixture.h"

#include <boost/filesystem/operations.hpp>

#include <functional>

namespace softtoken_test {
namespace {

using AdminTool = SoftTokenTest;

// Runs the admin program and checks its effects through PKCS#11 calls made by the test itself. The
// steps of the first test build on one another: a token in slot 2, objects with handles counting
// up from 1, a listing, the PIN state, removal and reinsertion, a fault rule and the call log, so
// their order matters. The second test gives bad requests to the program, which answers with an
// exit code, and to the functions on root(), which throw admin::Error. It ends by checking that no
// refused token or fault rule was stored.
TEST_F(AdminTool, ProvisionsWhatTheLibraryThenShows) {
    const ProgramRun added =
        adminTool({"token",        "add",         "--slot",   "2",    "--model",    "ESMARTToken GOST",
                   "--serial",     "E5",          "--label",  "Ключ", "--firmware", "3.1",
                   "--pin",        "1234",        "--so-pin", "4321", "--retries",  "5",
                   "--mechanisms", "0x1210,0x250"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const CK_TOKEN_INFO info = tokenInfo(2);
    // The label goes in as UTF-8 and comes out as CP1251, one byte per letter: four letters give
    // CA EB FE F7. The fifth byte is a space because PKCS#11 pads this field with blanks and adds
    // no terminating zero, hence the explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label), 5), "\xCA\xEB\xFE\xF7 ");
    EXPECT_EQ(info.firmwareVersion.major, 3);
    CK_ULONG count = 0;
    ASSERT_EQ(p11().C_GetMechanismList(2, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2u);

    const KeyFiles files = makeKey("cli", "gost2012_512", "C");
    const ProgramRun key = adminTool({"import", "key", "--slot", "2", "--file", files.key.string(), "--id", "cli"});
    ASSERT_EQ(key.exitCode, 0) << key.err;
    EXPECT_EQ(key.out, "public=1 private=2\n");
    const ProgramRun certificate =
        adminTool({"import", "cert", "--slot", "2", "--file", files.certificate.string(), "--id", "cli"});
    ASSERT_EQ(certificate.exitCode, 0) << certificate.err;
    EXPECT_EQ(certificate.out, "3\n");
    const ProgramRun generated = adminTool(
        {"generate", "--slot", "2", "--paramset", "1.2.643.2.2.35.2", "--id", "new", "--hash", "1.2.643.2.2.30.1"});
    ASSERT_EQ(generated.exitCode, 0) << generated.err;
    const ProgramRun object =
        adminTool({"object", "add", "--slot", "2", "--attr", "CKA_CLASS=ulong:2", "--attr", "CKA_KEY_TYPE=ulong:0x30",
                   "--attr", "CKA_TOKEN=true", "--attr", "CKA_VALUE=hex:"});
    ASSERT_EQ(object.exitCode, 0) << object.err;
    // Handles run on across commands: the key import took 1 and 2, the certificate 3 and the
    // generated pair two more, so this object gets 6.
    EXPECT_EQ(object.out, "6\n");
    ASSERT_EQ(adminTool({"object", "delete", "--slot", "2", "--handle", "3"}).exitCode, 0);

    const ProgramRun listed = adminTool({"list", "--slot", "2"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("2: "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("0x11=<secret>"), std::string::npos) << listed.out;
    // The leading newline ties the match to the start of a line, so a handle that merely ends in 3
    // would not count.
    EXPECT_EQ(listed.out.find("\n3: "), std::string::npos) << listed.out;
    // A public key with an empty value, which no normal path makes.
    EXPECT_NE(listed.out.find("6: 0x0=0200000000000000 0x1=01 0x11= "), std::string::npos) << listed.out;

    const CK_SESSION_HANDLE session = openSession(2);
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    const auto keys = find(session, Template().ulong(CKA_CLASS, CKO_PRIVATE_KEY));
    // One private key was imported and one generated. The generated one comes second and must
    // carry the digest OID given with --hash, in DER form.
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(attribute(session, keys[1], CKA_GOSTR3411_PARAMS),
              bytesOf(softtoken::gost::derOid(softtoken::gost::digest94Der)));

    // With one try left, the token has to announce the final attempt through its flags, although
    // no wrong PIN was entered here.
    ASSERT_EQ(adminTool({"pin", "--slot", "2", "--so", "--tries-left", "1"}).exitCode, 0);
    EXPECT_NE(tokenInfo(2).flags & CKF_SO_PIN_FINAL_TRY, 0u);
    ASSERT_EQ(adminTool({"token", "remove", "--slot", "2"}).exitCode, 0);
    CK_TOKEN_INFO gone{};
    // Removing a token keeps its slot, so the answer is "token not present". The delete at the end
    // takes the slot away too, and the same call then answers "invalid slot".
    EXPECT_EQ(p11().C_GetTokenInfo(2, &gone), CKR_TOKEN_NOT_PRESENT);
    ASSERT_EQ(adminTool({"token", "insert", "--slot", "2"}).exitCode, 0);
    ASSERT_EQ(adminTool({"fault", "add", "C_GetTokenInfo", "rv=0x30"}).exitCode, 0);
    EXPECT_EQ(p11().C_GetTokenInfo(2, &gone), 0x30u);
    ASSERT_EQ(adminTool({"fault", "clear"}).exitCode, 0);
    ASSERT_EQ(adminTool({"log", "on"}).exitCode, 0);
    // No library call stands between switching the log on and this check, so the file must exist
    // before anything is logged.
    EXPECT_TRUE(boost::filesystem::exists(root().callLog()));
    ASSERT_EQ(adminTool({"token", "delete", "--slot", "2"}).exitCode, 0);
    EXPECT_EQ(p11().C_GetTokenInfo(2, &gone), CKR_SLOT_ID_INVALID);
}

TEST_F(AdminTool, RefusesWhatDoesNotFit) {
    // Slot 0 has to be taken before the runs below: the last of them is well formed and is refused
    // because it asks for this slot again.
    root().addToken(neutralToken(0));
    // The program: a usage error exits 2, a refusal 1, each with a reason.
    struct Run {
        std::vector<std::string> args;
        int exitCode;
    };
    const Run runs[] = {
        {{}, 2},
        {{"token", "add", "--slot", "1", "--model", "Rutoken ECP"}, 2},
        {{"token", "add", "--slot", "x", "--model", "M", "--serial", "1"}, 2},
        {{"token", "add", "--slot", "0", "--model", "M", "--serial", "1"}, 1},
    };
    for (const Run& run : runs) {
        const ProgramRun done = adminTool(run.args);
        EXPECT_EQ(done.exitCode, run.exitCode) << done.err;
        EXPECT_NE(done.err.find("softtoken-admin: "), std::string::npos) << done.err;
    }
    // The API behind it.
    const auto token = [](const std::function<void(admin::TokenSpec&)>& change) {
        // Starts from a valid token for the free slot 1 and lets the caller spoil one field, so a
        // refusal can be traced to that field.
        admin::TokenSpec spec = neutralToken(1);
        change(spec);
        return spec;
    };
    struct Refusal {
        const char* what;
        std::function<void()> request;
    };
    // The requests are stored as functions and run later inside EXPECT_THROW. Building the table
    // therefore changes nothing in the storage.
    const Refusal refusals[] = {
        {"a model over 16 bytes",
         [&] { root().addToken(token([](admin::TokenSpec& spec) { spec.model = "A model longer than 16"; })); }},
        {"a label without CP1251",
         [&] { root().addToken(token([](admin::TokenSpec& spec) { spec.label = "日本"; })); }},
        {"a PIN of 3 bytes", [&] { root().addToken(token([](admin::TokenSpec& spec) { spec.pin = "123"; })); }},
        {"malformed hex", [&] { root().addToken(token([](admin::TokenSpec& spec) { spec.serial = "hex:0g"; })); }},
        {"more tries than the limit",
         [] {
             root().changePin(0, admin::PinChange{false, std::nullopt, 11ul, false, false});
         }},
        {"no such slot",
         [] {
             root().changePin(7, admin::PinChange{false, std::nullopt, std::nullopt, true, false});
         }},
        {"no key file", [] { root().importKey(0, "/no/such/key.pem", "k", ""); }},
        {"no parameter set", [] { root().generate(0, "1.2.3", "k"); }},
        {"an unknown attribute", [] { root().addObject(0, {"CKA_NOTHING=1"}); }},
        {"no such object", [] { root().deleteObject(0, 99); }},
        {"not a function", [] { root().addFault("Login rv=5"); }},
        {"not a value", [] { root().addFault("C_Login rv=five"); }},
        {"not a setting", [] { root().addFault("C_Login often=1"); }},
        {"two rules in one", [] { root().addFault("C_Login rv=5\nC_Sign rv=5"); }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        EXPECT_THROW(refusal.request(), admin::Error);
    }
    // CK_FALSE counts slots whether or not they hold a token, so a half-made slot 1 would show up
    // here as well.
    CK_ULONG count = 0;
    ASSERT_EQ(p11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u) << "no refused token was stored";
    // The malformed fault rules must be rejected before anything is written, so not even an empty
    // file may be left.
    EXPECT_FALSE(boost::filesystem::exists(root().folder() / "faults"));
}

}  // namespace
}  // namespace softtoken_test

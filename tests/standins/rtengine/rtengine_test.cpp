/*
 * Tests the engine library through its exported calls, through ProductEngine and through the
 * OpenSSL command line as an independent judge. The fixture brackets its tests with disarmed fail
 * points and a load count of zero, so each test must give back what it loads. Failures are checked
 * by the step an Outcome names and by the text on OpenSSL's error queue; reading that text empties
 * the queue, so each check sees the errors raised since the last one. Forced failures are driven
 * by the failCases table, whose rows attempt turns into calls.
 */
#include "gost_tools.h"
#include "product_engine.h"

#include "rtengine/standin_control.h"
#include "ssl/rtengine_api.h"

#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

namespace rtengine_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// disarm walks this list, so a fail point that is not named here would stay armed for the next
// test.
constexpr const char* failPoints[] = {"load", "get0", "init", "unload", "session_wrap", "key_pair_wrap", "sign"};

// Every test starts and ends with the engine unloaded and no failure armed.
class RtEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        disarm();
        // A fatal check: with a load left over from before, the test body does not run, as its
        // counts would be off from the start.
        ASSERT_EQ(rt_eng_standin_load_count(), 0u);
    }
    void TearDown() override {
        // Disarmed first, so that a test which stopped halfway hands no armed point on to the next
        // one.
        disarm();
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
        EXPECT_EQ(rt_eng_standin_live_keys(), 0u);
    }
    static void disarm() {
        ::unsetenv("RTENGINE_STANDIN_FAIL");
        // Points can be armed in two ways, by the environment variable and by a count, and both
        // have to be reset. A count of 0 takes back what is left of an earlier one.
        for (const char* point : failPoints) {
            rt_eng_standin_fail(point, 0);
        }
        // Later checks search the queue for a text, and an old error could satisfy them.
        ERR_clear_error();
    }
};

// The id of the engine OpenSSL's table picks for the type; empty when none.
std::string tableEngine(ENGINE* (*select)(int), int type) {
    // OpenSSL's table lookups hand out a functional reference, which ENGINE_finish below gives
    // back. Without that each lookup would keep the engine in use after its release.
    ENGINE* engine = select(type);
    const std::string id = engine != nullptr ? ENGINE_get_id(engine) : "";
    if (engine != nullptr) {
        ENGINE_finish(engine);
    }
    return id;
}

// Reads the library's dynamic symbol table with nm, so it needs neither a loaded engine nor the
// fixture.
TEST(RtEngineLibrary, ExportsOnlyTheEngineCallsAndTheTestControls) {
    const CommandResult nm = runCommand(KORVO_NM_PROGRAM, {"-D", "--defined-only", RTENGINE_LIBRARY});
    ASSERT_EQ(nm.exitCode, 0) << nm.errors;
    std::set<std::string> names;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        // The name is what follows the last space: "0000000000001139 T rt_eng_load_engine" gives
        // "rt_eng_load_engine". A line without a space is taken whole, because npos + 1 is 0.
        names.insert(line.substr(line.find_last_of(' ') + 1));
    }
    const std::set<std::string> expected = {
        "rt_eng_load_engine",      "rt_eng_get0_engine",        "rt_eng_unload_engine",
        "rt_eng_p11_session_wrap", "rt_eng_p11_key_pair_wrap",  "rt_eng_p11_session_free",
        "rt_eng_standin_fail",     "rt_eng_standin_load_count", "rt_eng_standin_live_keys",
    };
    // Comparing whole sets catches a symbol exported by accident as well as one that has gone
    // missing.
    EXPECT_EQ(names, expected);
}

// Whether this process has bound the gost engine already.
bool gostBound() {
    // ENGINE_get_next gives back the reference to the engine it is passed, so a walk to the end of
    // the list leaves none behind. Leaving early means freeing the current one by hand.
    for (ENGINE* engine = ENGINE_get_first(); engine != nullptr; engine = ENGINE_get_next(engine)) {
        if (std::string(ENGINE_get_id(engine)) == "gost") {
            ENGINE_free(engine);
            return true;
        }
    }
    return false;
}

// Without the gost engine the load fails with the reason on the error queue and counts nothing; the next load
// after it has become available sets the stand-in up.
TEST_F(RtEngineTest, ALoadWithoutTheGostEngineFailsAndALaterOneSucceeds) {
    // Once the gost engine is in this process, its absence can no longer be staged. The test then
    // starts its own program again, filtered to this one test, and judges that run; in the child
    // this branch is not taken as long as nothing has bound the engine before.
    if (gostBound()) {
        // Run alone in a fresh process, where the gost engine is not bound yet.
        const CommandResult alone =
            runCommand(RTENGINE_TESTS_PROGRAM,
                       {"--gtest_filter=" +
                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name()});
        EXPECT_EQ(alone.exitCode, 0) << alone.output << alone.errors;
        // The exit code alone is not enough, because a filter that matches no test can also end
        // with 0.
        EXPECT_THAT(alone.output, HasSubstr("[  PASSED  ] 1 test"));
        return;
    }
    {
        // An empty folder as OpenSSL's engine directory makes the search for the gost engine come
        // up empty. The block keeps the folder in place for as long as the variable points to it.
        const korvo::plugin::testsupport::TempDir noEngines;
        ::setenv("OPENSSL_ENGINES", noEngines.path().c_str(), 1);
        EXPECT_EQ(rt_eng_load_engine(), 0);
        ::unsetenv("OPENSSL_ENGINES");
    }
    EXPECT_THAT(openSslErrorText(), HasSubstr("rtengine stand-in: the gost engine cannot be loaded"));
    // A failed load must not count, or the unload that follows a later good load would leave one
    // over.
    EXPECT_EQ(rt_eng_standin_load_count(), 0u);
    EXPECT_EQ(rt_eng_get0_engine(), nullptr);
    // Drops the error that the refused get above has just queued.
    ERR_clear_error();

    // The same process recovers: a failed load leaves no state that blocks the next one.
    const Outcome cycle = createAndRelease();
    EXPECT_EQ(cycle.failed, Step::None) << cycle.text;
}

TEST_F(RtEngineTest, LoadsAreCountedAndEachGetHandsOutAReferenceOfItsOwn) {
    // Before the first load a get returns null and queues its reason.
    EXPECT_EQ(rt_eng_get0_engine(), nullptr);
    EXPECT_THAT(openSslErrorText(), HasSubstr("rtengine stand-in: the engine is not loaded"));

    ASSERT_EQ(rt_eng_load_engine(), 1);
    ASSERT_EQ(rt_eng_load_engine(), 1);
    // Two loads without an unload between them give a count of 2, so two unloads are needed
    // further down.
    EXPECT_EQ(rt_eng_standin_load_count(), 2u);
    ENGINE* first = rt_eng_get0_engine();
    ENGINE* second = rt_eng_get0_engine();
    ASSERT_NE(first, nullptr);
    // The pointers are equal, yet each get added a reference, so each needs an ENGINE_free of its
    // own.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(ENGINE_get_id(first), "rtengine");
    // The four method kinds the product unregisters, and no method that would become a process default for good.
    EXPECT_NE(ENGINE_get_digests(first), nullptr);
    EXPECT_NE(ENGINE_get_ciphers(first), nullptr);
    EXPECT_NE(ENGINE_get_pkey_meths(first), nullptr);
    EXPECT_NE(ENGINE_get_pkey_asn1_meths(first), nullptr);
    EXPECT_EQ(ENGINE_get_RSA(first), nullptr);
    EXPECT_EQ(ENGINE_get_DSA(first), nullptr);
    EXPECT_EQ(ENGINE_get_DH(first), nullptr);
    EXPECT_EQ(ENGINE_get_EC(first), nullptr);
    EXPECT_EQ(ENGINE_get_RAND(first), nullptr);
    // Two frees give back the two references handed out; the stand-in's own keeps the engine.
    ENGINE_free(first);
    ENGINE_free(second);

    // Takes the count from 2 to 1: the engine must still be there for the get that follows. The
    // next unload takes it to 0, and then a get returns null.
    ASSERT_EQ(rt_eng_unload_engine(), 1);
    ENGINE* stillLoaded = rt_eng_get0_engine();
    EXPECT_EQ(stillLoaded, first);
    ENGINE_free(stillLoaded);
    ASSERT_EQ(rt_eng_unload_engine(), 1);
    EXPECT_EQ(rt_eng_get0_engine(), nullptr);
    // The refused get and the refused unload below give the same text, so the queue is emptied
    // here to be sure that the text checked next comes from the unload.
    ERR_clear_error();

    // One unload too many fails and leaves the count at 0 instead of going below it.
    EXPECT_EQ(rt_eng_unload_engine(), 0);
    EXPECT_THAT(openSslErrorText(), HasSubstr("rtengine stand-in: the engine is not loaded"));
    EXPECT_EQ(rt_eng_standin_load_count(), 0u);
}

TEST_F(RtEngineTest, CreateMakesTheStandInTheDefaultAndReleaseLeavesTheGostEngineRegistered) {
    ENGINE* previous = nullptr;
    // The second round shows that a create after a full release works, and that it gets the same
    // engine object as the first.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ProductEngine engine;
        const Outcome created = engine.create();
        ASSERT_EQ(created.failed, Step::None) << created.text;
        // Peeking leaves the queue as it is, so the check itself hides nothing.
        EXPECT_EQ(ERR_peek_error(), 0u) << "a successful create leaves no error behind";
        EXPECT_EQ(rt_eng_standin_load_count(), 1u);
        if (previous != nullptr) {
            EXPECT_EQ(engine.get(), previous);
        }
        previous = engine.get();

        // Asks OpenSSL's tables which engine serves each algorithm, the same lookup that an
        // operation without a named engine goes through.
        EXPECT_EQ(tableEngine(ENGINE_get_digest_engine, NID_id_GostR3411_2012_256), "rtengine");
        EXPECT_EQ(tableEngine(ENGINE_get_pkey_meth_engine, NID_id_GostR3410_2012_256), "rtengine");
        EXPECT_EQ(tableEngine(ENGINE_get_pkey_asn1_meth_engine, NID_id_GostR3410_2012_512), "rtengine");
        EXPECT_EQ(ENGINE_get_default_RSA(), nullptr);
        EXPECT_EQ(ENGINE_get_default_EC(), nullptr);

        const Outcome released = engine.release();
        ASSERT_EQ(released.failed, Step::None) << released.text;
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
        // The refused get queues an error, which is cleared before the table lookups.
        EXPECT_EQ(rt_eng_get0_engine(), nullptr);
        ERR_clear_error();
        // The gost engine's own registrations survive the product's unregister calls.
        EXPECT_EQ(tableEngine(ENGINE_get_digest_engine, NID_id_GostR3411_2012_256), "gost");
        EXPECT_EQ(tableEngine(ENGINE_get_pkey_meth_engine, NID_id_GostR3410_2012_256), "gost");
        EXPECT_EQ(tableEngine(ENGINE_get_pkey_asn1_meth_engine, NID_id_GostR3410_2012_512), "gost");
    }
}

// A get that handed out no reference of its own would let the product's ENGINE_free drop the stand-in's, and a
// later cycle would use a freed engine (AddressSanitizer reports it).
TEST_F(RtEngineTest, AThousandCreateReleaseCyclesKeepTheEngineAlive) {
    const KeyKind& kind = keyKinds[1];
    const std::string pem = softwareKeyPem(kind);
    ASSERT_FALSE(pem.empty());
    ENGINE* first = nullptr;
    // A reference lost in each cycle may go unnoticed for a while, so the cycle is repeated until
    // a wrong count should show.
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ProductEngine engine;
        const Outcome created = engine.create();
        ASSERT_EQ(created.failed, Step::None) << "cycle " << cycle << ": " << created.text;
        if (first == nullptr) {
            first = engine.get();
        }
        // The address must stay the same over all cycles, as the engine is kept and not built
        // anew.
        ASSERT_EQ(engine.get(), first) << "cycle " << cycle;
        // True for cycles 99, 199 and so on up to 999, so ten cycles also sign and verify. The key
        // lives in this block alone and is freed before the release.
        if (cycle % 100 == 99) {
            const Key key = readPrivateKey(pem);
            ASSERT_TRUE(key);
            const EVP_MD* md = EVP_get_digestbyname(kind.digestAlias);
            const std::string signature = sign(key.get(), md, "cycle");
            EXPECT_TRUE(verify(key.get(), md, "cycle", signature)) << "cycle " << cycle;
        }
        const Outcome released = engine.release();
        ASSERT_EQ(released.failed, Step::None) << "cycle " << cycle << ": " << released.text;
    }
}

TEST_F(RtEngineTest, DigestAliasesGiveTheBytesOfOpenSslsGostDigests) {
    const korvo::plugin::testsupport::TempDir folder;
    // An empty input, a short one and one of 100000 bytes, which is far longer than a digest
    // block.
    const std::vector<std::string> inputs = {"", "abc", patternBytes(100000)};
    ProductEngine engine;
    const Outcome created = engine.create();
    ASSERT_EQ(created.failed, Step::None) << created.text;
    // The product finds the request digest by the short name of the 256-bit key type.
    EXPECT_EQ(EVP_get_digestbyname(OBJ_nid2sn(NID_id_GostR3410_2012_256)), EVP_get_digestbyname("md_gost12_256"));

    for (const KeyKind& kind : keyKinds) {
        SCOPED_TRACE(kind.digestAlias);
        const EVP_MD* md = EVP_get_digestbyname(kind.digestAlias);
        ASSERT_NE(md, nullptr);
        // Both names must lead to the same method object, which is a stronger demand than equal
        // digests.
        EXPECT_EQ(md, EVP_get_digestbyname(kind.engineDigest));
        for (std::size_t index = 0; index < inputs.size(); ++index) {
            SCOPED_TRACE(inputs[index].size());
            const auto file = folder.path() / ("input" + std::to_string(index));
            korvo::plugin::testsupport::writeFile(file, inputs[index]);
            const CommandResult dgst =
                runCommand(KORVO_OPENSSL_PROGRAM,
                           {"dgst", "-engine", "gost", std::string("-") + kind.engineDigest, "-r", file.string()});
            ASSERT_EQ(dgst.exitCode, 0) << dgst.errors;
            // With -r the line starts with the hex digest and a space before the file name, so the
            // cut at the first space leaves the digest.
            const std::string expected = dgst.output.substr(0, dgst.output.find(' '));
            EXPECT_EQ(hex(digest(md, inputs[index])), expected);
        }
    }

    // The aliases stay after the release.
    ASSERT_EQ(engine.release().failed, Step::None);
    EXPECT_EQ(hex(digest(EVP_get_digestbyname("gost2012_512"), "abc")),
              hex(digest(EVP_get_digestbyname("md_gost12_512"), "abc")));
}

// A software key decoded while the stand-in is the default signs through its methods, keeps doing so after the
// product's unregister calls, and decodes and signs afterwards through the gost engine; OpenSSL's command line
// verifies each signature.
TEST_F(RtEngineTest, SoftwareGostKeysSignAndDecodeAcrossTheProductsUnregisterCalls) {
    const korvo::plugin::testsupport::TempDir folder;
    const std::string data = patternBytes(5000);
    const auto dataFile = folder.path() / "data";
    korvo::plugin::testsupport::writeFile(dataFile, data);

    for (const KeyKind& kind : keyKinds) {
        SCOPED_TRACE(kind.algorithm);
        // A new engine for each kind, since the release in the middle of the loop body ends the
        // previous one.
        ProductEngine engine;
        const Outcome created = engine.create();
        ASSERT_EQ(created.failed, Step::None) << created.text;
        const Key generated = generateKey(kind);
        ASSERT_TRUE(generated);
        const std::string pem = privateKeyPem(generated.get());
        const auto publicFile = folder.path() / (std::string(kind.algorithm) + ".pub");
        korvo::plugin::testsupport::writeFile(publicFile, publicKeyPem(generated.get()));

        const Key whileLoaded = readPrivateKey(pem);
        ASSERT_TRUE(whileLoaded);
        EXPECT_EQ(EVP_PKEY_get0_engine(whileLoaded.get()), engine.get());
        const EVP_MD* md = EVP_get_digestbyname(kind.digestAlias);
        // Three signatures are collected: index 0 from the key while the engine is loaded, index 1
        // from the same key after the release, index 2 from a key decoded after the release.
        std::vector<std::string> signatures = {sign(whileLoaded.get(), md, data)};

        ASSERT_EQ(engine.release().failed, Step::None);
        // The key still works here because it holds on to the engine it was decoded with, although
        // the tables no longer name that engine.
        signatures.push_back(sign(whileLoaded.get(), md, data));
        const Key afterRelease = readPrivateKey(pem);
        ASSERT_TRUE(afterRelease) << openSslErrorText();
        EXPECT_STREQ(ENGINE_get_id(EVP_PKEY_get0_engine(afterRelease.get())), "gost");
        signatures.push_back(sign(afterRelease.get(), md, data));

        for (std::size_t index = 0; index < signatures.size(); ++index) {
            SCOPED_TRACE(index);
            ASSERT_FALSE(signatures[index].empty()) << openSslErrorText();
            // The file is overwritten on each pass, so after the loop it holds the last signature,
            // which the counter-check below uses.
            const auto signatureFile = folder.path() / "signature";
            korvo::plugin::testsupport::writeFile(signatureFile, signatures[index]);
            const CommandResult verified = runCommand(
                KORVO_OPENSSL_PROGRAM, {"dgst", "-engine", "gost", std::string("-") + kind.engineDigest, "-verify",
                                        publicFile.string(), "-signature", signatureFile.string(), dataFile.string()});
            EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
            EXPECT_THAT(verified.output, HasSubstr("Verified OK"));
        }
        // The judge does tell: a signature over other data fails.
        const auto otherFile = folder.path() / "other";
        // One byte more than the signed data is enough to make a good signature wrong.
        korvo::plugin::testsupport::writeFile(otherFile, data + "x");
        const CommandResult rejected =
            runCommand(KORVO_OPENSSL_PROGRAM,
                       {"dgst", "-engine", "gost", std::string("-") + kind.engineDigest, "-verify", publicFile.string(),
                        "-signature", (folder.path() / "signature").string(), otherFile.string()});
        EXPECT_NE(rejected.exitCode, 0);
        EXPECT_THAT(rejected.output, HasSubstr("Verification failure"));
    }
}

// What each fail point guards, tried once; Step::None when it went through.
Outcome attempt(Step step, const std::string& keyPem) {
    switch (step) {
        case Step::Sign: {
            ProductEngine engine;
            const Outcome created = engine.create();
            if (created.failed != Step::None) {
                // A failed create cleans up nothing itself, and a load left behind would spoil the
                // counts of the rows that follow.
                engine.tidyFailedCreate(created);
                return created;
            }
            Outcome result;
            {
                // The inner block frees the key before the engine is released.
                const Key key = readPrivateKey(keyPem);
                if (!key || sign(key.get(), EVP_get_digestbyname("gost2012_256"), "data").empty()) {
                    result = {Step::Sign, openSslErrorText()};
                }
            }
            const Outcome released = engine.release();
            // A failed signature takes precedence, so a release that fails after it does not hide
            // the step under test.
            return result.failed != Step::None ? result : released;
        }
        case Step::SessionWrap: {
            // No PKCS#11 call is made on wrapping, so an empty function list will do.
            CK_FUNCTION_LIST functions{};
            rt_eng_p11_session* wrapped = rt_eng_p11_session_wrap(&functions, 1, 0, nullptr);
            const Outcome outcome = wrapped != nullptr ? Outcome{} : Outcome{Step::SessionWrap, openSslErrorText()};
            // Runs for a refused wrap too, as freeing a null session does nothing. The outcome has
            // already taken its text from the queue.
            rt_eng_p11_session_free(wrapped);
            return outcome;
        }
        case Step::KeyPairWrap:
            // Without a wrapped session this fails whether forced or not; the two cases differ in
            // their text.
            return rt_eng_p11_key_pair_wrap(nullptr, 1, 2) != nullptr ? Outcome{}
                                                                      : Outcome{Step::KeyPairWrap, openSslErrorText()};
        default:
            // Load, get, init and unload all lie on the path of one plain create and release, so
            // arming the point decides which of them fails.
            return createAndRelease();
    }
}

// Ties the name under which a point is armed to the step expected to fail. passesOtherwise tells
// whether the same attempt succeeds with the point disarmed.
struct FailCase {
    const char* point;
    Step step;  // the step that fails
    bool passesOtherwise;
};
// Wrapping a key pair needs a token (rtengine_token_tests): here its wrap has no session and fails unforced too.
const FailCase failCases[] = {
    {"load", Step::Load, true},
    {"get0", Step::Get, true},
    {"init", Step::Init, true},
    {"unload", Step::Unload, true},
    {"sign", Step::Sign, true},
    {"session_wrap", Step::SessionWrap, true},
    {"key_pair_wrap", Step::KeyPairWrap, false},
};

void expectForced(const Outcome& outcome, const FailCase& row) {
    EXPECT_EQ(outcome.failed, row.step);
    EXPECT_EQ(productCode(outcome.failed), productCode(row.step));
    // The text has to name the point, so a step that failed for some other reason does not pass as
    // forced.
    EXPECT_THAT(outcome.text, HasSubstr(std::string("rtengine stand-in: forced ") + row.point + " failure"));
}

void expectUnforced(const Outcome& outcome, const FailCase& row) {
    if (row.passesOtherwise) {
        EXPECT_EQ(outcome.failed, Step::None) << outcome.text;
    } else {
        // The key pair row fails here as well, for want of a session, so the missing word "forced"
        // is what shows that the point is off.
        EXPECT_EQ(outcome.failed, row.step);
        EXPECT_THAT(outcome.text, Not(HasSubstr("forced")));
    }
}

TEST_F(RtEngineTest, EachFailPointFailsTheNextCallsCountedByTheTest) {
    const std::string pem = softwareKeyPem(keyKinds[1]);
    ASSERT_FALSE(pem.empty());
    for (const FailCase& row : failCases) {
        SCOPED_TRACE(row.point);
        // Armed for two calls: the first two attempts fail and the third goes through again.
        rt_eng_standin_fail(row.point, 2);
        expectForced(attempt(row.step, pem), row);
        expectForced(attempt(row.step, pem), row);
        // Holds for the unload row too, so a forced unload failure must still take the load off
        // the count.
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
        expectUnforced(attempt(row.step, pem), row);

        // Setting 0 replaces the 5 instead of adding to it, so the next attempt is not forced.
        rt_eng_standin_fail(row.point, 5);
        rt_eng_standin_fail(row.point, 0);
        expectUnforced(attempt(row.step, pem), row);
    }
}

TEST_F(RtEngineTest, EachFailPointFailsEveryCallWhileNamedInTheEnvironment) {
    const std::string pem = softwareKeyPem(keyKinds[1]);
    ASSERT_FALSE(pem.empty());
    for (const FailCase& row : failCases) {
        SCOPED_TRACE(row.point);
        // Names match whole: neighbours that merely contain the point's name change nothing.
        ::setenv("RTENGINE_STANDIN_FAIL", (std::string("x") + row.point + "," + row.point + "_").c_str(), 1);
        // For the load row the variable now reads "xload,load_", and neither entry equals "load".
        expectUnforced(attempt(row.step, pem), row);
        ::setenv("RTENGINE_STANDIN_FAIL", (std::string("other,") + row.point).c_str(), 1);
        // Repeated to show that a name in the variable is not used up, unlike a count. The list
        // "other,load" also shows that an entry need not come first.
        for (int call = 0; call < 3; ++call) {
            expectForced(attempt(row.step, pem), row);
        }
        ::unsetenv("RTENGINE_STANDIN_FAIL");
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
        expectUnforced(attempt(row.step, pem), row);
    }
}

// The product undoes no step of a failed create; the load stays counted and the stand-in stays usable.
TEST_F(RtEngineTest, ACreateFailingAfterTheLoadLeavesItCounted) {
    // The two points leave different remains: after get0 no engine is stored, after init there is
    // one with a structural reference. The load has to be undone in both cases.
    for (const char* point : {"get0", "init"}) {
        SCOPED_TRACE(point);
        rt_eng_standin_fail(point, 1);
        ProductEngine engine;
        const Outcome created = engine.create();
        EXPECT_NE(created.failed, Step::None);
        EXPECT_EQ(rt_eng_standin_load_count(), 1u);
        // Frees the stored engine if there is one and unloads; it does not call ENGINE_finish,
        // since neither failure comes after a successful init.
        engine.tidyFailedCreate(created);
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
        // The point was armed for one call, so this cycle is not forced and shows that nothing
        // lasting was damaged.
        const Outcome next = createAndRelease();
        EXPECT_EQ(next.failed, Step::None) << next.text;
    }
}

// The wraps take no session or key from missing or unexpected arguments; freeing nothing does nothing.
TEST_F(RtEngineTest, WrapsRefuseMissingSessionsAndReservedArguments) {
    CK_FUNCTION_LIST functions{};
    int reserved = 0;
    struct Row {
        CK_FUNCTION_LIST_PTR functions;
        CK_SESSION_HANDLE session;
        int reserved1;
        void* reserved2;
    };
    // Each row spoils exactly one argument of an otherwise acceptable call: the function list, the
    // session handle, the first and the second reserved argument.
    const Row rows[] = {{nullptr, 1, 0, nullptr},
                        {&functions, 0, 0, nullptr},
                        {&functions, 1, 1, nullptr},
                        {&functions, 1, 0, &reserved}};
    for (const Row& row : rows) {
        EXPECT_EQ(rt_eng_p11_session_wrap(row.functions, row.session, row.reserved1, row.reserved2), nullptr);
        // Reading the text also empties the queue, so each row is judged by its own error.
        EXPECT_THAT(openSslErrorText(), HasSubstr("two zero reserved arguments are needed"));
    }
    EXPECT_EQ(rt_eng_p11_key_pair_wrap(nullptr, 1, 2), nullptr);
    EXPECT_THAT(openSslErrorText(), HasSubstr("no wrapped session"));
    rt_eng_p11_session_free(nullptr);
    // The refused wraps must not have counted a key.
    EXPECT_EQ(rt_eng_standin_live_keys(), 0u);
}

}  // namespace
}  // namespace rtengine_test

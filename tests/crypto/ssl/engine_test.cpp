#include "ssl/engine.h"
#include "crypto_core/ssl_exception.h"
#include "ssl/engine_library.h"

#include "rtengine/standin_control.h"
#include "testsupport/log_capture.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <boost/exception/get_error_info.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ssl = korvo::plugin::ssl;
using ::testing::HasSubstr;
using Codes = ssl::exception::Codes;

namespace {

// These names must match the ones passed to rt_eng_standin_fail. A point used in a case but absent
// here would stay armed for the next case.
constexpr const char* failPoints[] = {"load", "get0", "init", "unload"};

// Every case starts and ends with the engine unloaded, no failure armed and OpenSSL's own start calls.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Disarming comes first because the environment variable may already be set when the
        // process starts.
        disarm();
        ASSERT_EQ(rt_eng_standin_load_count(), 0u);
    }
    void TearDown() override {
        disarm();
        // Locals of the test body are destroyed before this runs, so the count below covers their
        // unloading too.
        ssl::setEngineStartCalls({});
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
    }
    // Clears both ways of arming a failure, the environment variable and the count per point, then
    // empties this thread's error queue so that old lines cannot end up in a later failure's text.
    static void disarm() {
        ::unsetenv("RTENGINE_STANDIN_FAIL");
        for (const char* point : failPoints) {
            rt_eng_standin_fail(point, 0);
        }
        ERR_clear_error();
    }
};

// The engine OpenSSL's digest table picks for the GOST R 34.11-2012 256-bit digest; empty when none. Once the gost
// engine is bound (the stand-in binds it), it answers whenever the stand-in is not registered.
std::string digestEngine() {
    ENGINE* engine = ENGINE_get_digest_engine(NID_id_GostR3411_2012_256);
    // The lookup hands out a functional reference, which must be given back with ENGINE_finish.
    // The id is copied into a string first, so it does not depend on the engine afterwards.
    const std::string id = engine != nullptr ? ENGINE_get_id(engine) : "";
    if (engine != nullptr) {
        ENGINE_finish(engine);
    }
    return id;
}

struct Failure {
    int code = 0;
    std::string text;  // the attached value: OpenSSL's text
};

// Tries one start and reports its failure, or nothing on success. The engine object is local to
// the try block, so a successful start is already undone when this returns.
std::optional<Failure> failureOfStart() {
    try {
        const ssl::ENGINE engine;
        return std::nullopt;
    } catch (const ssl::exception::SslException& e) {
        // The lookup gives a null pointer when no text is attached; that case is reported as an
        // empty text.
        const std::string* text = boost::get_error_info<ssl::exception::Module_>(e);
        return Failure{e.code().value(), text != nullptr ? *text : std::string()};
    }
}

TEST_F(EngineTest, EachOperationLoadsTheEngineAndWithdrawsItAfterwards) {
    EXPECT_NE(digestEngine(), "rtengine");
    // The second round shows that the engine can be loaded again after it was withdrawn.
    for (int operation = 0; operation < 2; ++operation) {
        SCOPED_TRACE(operation);
        {
            const ssl::ENGINE engine;
            ASSERT_NE(engine.get(), nullptr);
            EXPECT_STREQ(ENGINE_get_id(engine.get()), "rtengine");
            EXPECT_EQ(rt_eng_standin_load_count(), 1u);
            EXPECT_EQ(digestEngine(), "rtengine");
            EXPECT_NE(EVP_get_digestbyname("gost2012_256"), nullptr);
        }
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
        EXPECT_NE(digestEngine(), "rtengine");
    }
}

TEST_F(EngineTest, AnOverlappingLifetimeEndingFirstLeavesTheOtherItsAlgorithms) {
    // The optional lets this lifetime begin before the inner one and end by hand after it.
    std::optional<ssl::ENGINE> first;
    first.emplace();
    {
        const ssl::ENGINE second;
        // Each lifetime counts as a load of its own, so ending one takes the count from 2 to 1 and
        // not to 0.
        EXPECT_EQ(rt_eng_standin_load_count(), 2u);
    }
    // The first operation is still running: its digests must still be found.
    EXPECT_EQ(rt_eng_standin_load_count(), 1u);
    EXPECT_EQ(digestEngine(), "rtengine");
    first.reset();
    EXPECT_NE(digestEngine(), "rtengine");
}

TEST_F(EngineTest, EachFailedStepGivesItsCodeWithOpenSslsTextAndLeavesNothingLoaded) {
    struct Row {
        const char* point;
        Codes code;
    };
    // "load" and "get0" share a code, so only the text tells which of the two steps failed.
    const Row rows[] = {
        {"load", Codes::EngineLoadFailed},
        {"get0", Codes::EngineLoadFailed},
        {"init", Codes::EngineInitFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.point);
        // Armed for a single failure: the start below uses it up, which is why the last start of
        // the round succeeds without disarming.
        rt_eng_standin_fail(row.point, 1);
        const auto failure = failureOfStart();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, static_cast<int>(row.code));
        EXPECT_THAT(failure->text, HasSubstr(std::string("rtengine stand-in: forced ") + row.point + " failure"));
        EXPECT_EQ(rt_eng_standin_load_count(), 0u);
        EXPECT_NE(digestEngine(), "rtengine");
        // Nothing is left in the thread's error queue for a later failure to report, and the next start works.
        EXPECT_EQ(ERR_peek_error(), 0u);
        EXPECT_FALSE(failureOfStart());
    }
}

TEST_F(EngineTest, FailuresWhileEnvironmentNamesThePointKeepFailing) {
    ::setenv("RTENGINE_STANDIN_FAIL", "init", 1);
    // The variable is not used up by a failure as a count is, so all three starts fail. The load
    // count is read once after them, where a load left behind by any attempt would show.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto failure = failureOfStart();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, static_cast<int>(Codes::EngineInitFailed));
    }
    EXPECT_EQ(rt_eng_standin_load_count(), 0u);
    ::unsetenv("RTENGINE_STANDIN_FAIL");
    EXPECT_FALSE(failureOfStart());
}

// Replaces OpenSSL's initialisation call. Returning 0 reports failure in OpenSSL's way, and the
// queued line is the text the exception has to carry.
int refuseInitialisation(std::uint64_t, const OPENSSL_INIT_SETTINGS*) {
    ERR_raise_data(ERR_LIB_USER, ERR_R_INIT_FAIL, "test: initialisation refused");
    return 0;
}

int refuseDefault(ENGINE*, unsigned int) {
    ERR_raise_data(ERR_LIB_USER, ERR_R_INIT_FAIL, "test: default refused");
    return 0;
}

TEST_F(EngineTest, OpenSslsOwnStepsFailWithTheirCodesAndTexts) {
    ssl::setEngineStartCalls({&refuseInitialisation, nullptr});
    auto failure = failureOfStart();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, static_cast<int>(Codes::InitializationFailed));
    EXPECT_THAT(failure->text, HasSubstr("test: initialisation refused"));
    EXPECT_EQ(rt_eng_standin_load_count(), 0u);

    // Made the default half-way: whatever it registered is taken out again, and the engine is unloaded.
    ssl::setEngineStartCalls({nullptr, &refuseDefault});
    // The null first member does not stop the start: the code shows that it got as far as the
    // default step.
    failure = failureOfStart();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, static_cast<int>(Codes::EngineSetDefaultFailed));
    EXPECT_THAT(failure->text, HasSubstr("test: default refused"));
    EXPECT_EQ(rt_eng_standin_load_count(), 0u);
    EXPECT_NE(digestEngine(), "rtengine");

    // While another operation holds the engine, a failed start leaves that one's algorithms in place.
    ssl::setEngineStartCalls({});
    // This one starts with the normal calls in place; the refusal is installed afterwards and so
    // meets only the second start.
    const ssl::ENGINE running;
    ssl::setEngineStartCalls({nullptr, &refuseDefault});
    EXPECT_TRUE(failureOfStart());
    EXPECT_EQ(rt_eng_standin_load_count(), 1u);
    EXPECT_EQ(digestEngine(), "rtengine");
    ssl::setEngineStartCalls({});
}

TEST_F(EngineTest, AFailedUnloadIsLoggedWithItsCodeAndTextNotThrown) {
    korvo::plugin::testsupport::LogCapture log;
    {
        const ssl::ENGINE engine;
        // Armed after the start, so the unload at the end of this block is what fails. That
        // happens during destruction, where the failure can only be logged.
        rt_eng_standin_fail("unload", 1);
    }
    const auto lines = log.texts("ssl: engine: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("50004"));
    EXPECT_THAT(lines[0], HasSubstr("Ошибка выгрузки engine"));
    EXPECT_THAT(lines[0], HasSubstr("rtengine stand-in: forced unload failure"));
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_FALSE(failureOfStart());
}

TEST_F(EngineTest, TheLibraryIsTheOneBesideTheExecutableWithAllSixCalls) {
    EXPECT_EQ(ssl::EngineLibrary::file().filename().string(), "librtengine.so");
    const ssl::EngineLibrary& library = ssl::EngineLibrary::get();
    // Equal addresses show that the library object and this test use the same loaded copy, so the
    // counts read here are those of the engine under test.
    EXPECT_EQ(library.loadEngine, &rt_eng_load_engine);
    EXPECT_EQ(library.unloadEngine, &rt_eng_unload_engine);
    EXPECT_NE(library.p11SessionWrap, nullptr);
    EXPECT_NE(library.p11KeyPairWrap, nullptr);
    EXPECT_NE(library.p11SessionFree, nullptr);
    EXPECT_EQ(&ssl::EngineLibrary::get(), &library);
}

}  // namespace

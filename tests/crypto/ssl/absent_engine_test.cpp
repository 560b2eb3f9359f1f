/*
 * Checks that building the engine throws, with code 50003 and the library's file name in the text,
 * when that library is not on disk, and that a second attempt fails in the same way.
 */
#include "crypto_core/ssl_exception.h"
#include "ssl/engine.h"
#include "ssl/engine_library.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ssl = korvo::plugin::ssl;
using ::testing::HasSubstr;

namespace {

TEST(AbsentEngineLibrary, EveryStartFailsWithTheLoadersReason) {
    // A precondition: with the library present the attempts below could succeed.
    ASSERT_FALSE(boost::filesystem::exists(ssl::EngineLibrary::file()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            const ssl::ENGINE engine;
            ADD_FAILURE() << "started without the library";
        } catch (const ssl::exception::SslException& e) {
            EXPECT_EQ(e.code().value(), 50003);
            EXPECT_THAT(e.record().text, HasSubstr(ssl::EngineLibrary::file().filename().string()));
        }
    }
}

}  // namespace

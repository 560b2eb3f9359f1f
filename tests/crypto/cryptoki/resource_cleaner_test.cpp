// The clean-up guard of PKCS#11 sessions and logins: its action runs on every exit path and nothing leaves it.
#include "cryptoki/resource_cleaner.h"

#include "testsupport/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvo::plugin::cryptoki {
namespace {

// Each case builds a cleaner from its action and lets the scope end at once. The empty action must
// be skipped, as calling an empty std::function throws and would leave a warning; the int thrown
// last has no text to log.
TEST(ResourceCleaner, RunsItsActionAndLogsWhatGoesWrong) {
    struct Case {
        const char* name;
        std::function<void()> action;
        std::vector<std::string> warnings;
    };
    int runs = 0;
    for (const Case& c : {
             Case{"quiet", [&runs] { ++runs; }, {}},
             Case{"empty", nullptr, {}},
             Case{"standard exception",
                  [&runs] {
                      ++runs;
                      throw std::runtime_error("C_CloseSession failed");
                  },
                  {"~ResourceCleaner() action throwing: C_CloseSession failed"}},
             Case{"anything else",
                  [&runs] {
                      ++runs;
                      throw 42;
                  },
                  {"~ResourceCleaner() action throwing"}},
         }) {
        SCOPED_TRACE(c.name);
        // Made anew per case, so texts() holds this case's messages and no earlier ones.
        testsupport::LogCapture log;
        runs = 0;
        { const ResourceCleaner cleaner(c.action); }
        EXPECT_EQ(runs, c.action ? 1 : 0);
        EXPECT_EQ(log.texts(), c.warnings);
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.severity, boost::log::trivial::warning);
        }
    }
}

// Locals are destroyed in reverse order, so the guard declared last acts first: logout runs while
// the session is still open, then close, and the handler comes after both. Each guard also logs
// that an exception is in flight.
TEST(ResourceCleaner, SaysWhenAnErrorUnwindsItsScope) {
    testsupport::LogCapture log;
    std::vector<std::string> order;
    try {
        const ResourceCleaner closer([&order] { order.push_back("close"); });
        const ResourceCleaner logout([&order] { order.push_back("logout"); });
        throw std::runtime_error("C_Sign failed");
    } catch (const std::runtime_error&) {
        order.push_back("caught");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"logout", "close", "caught"}));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"~ResourceCleaner() stack unwinding", "~ResourceCleaner() stack unwinding"}));
}

}  // namespace
}  // namespace korvo::plugin::cryptoki

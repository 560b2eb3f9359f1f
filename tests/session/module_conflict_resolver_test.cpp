/*
 * Checks how ModuleConflictResolver::resolve settles a clash between two modules of one type under
 * the different policies. Every table row runs as a test of its own: it builds an existing and a
 * found entry, calls resolve once, then looks at the existing entry's three pointers and at the
 * captured log. The found entry is const, so the outcome shows in the existing one, which either
 * takes over all three pointers or stays as it was.
 */
#include "session_support.h"

#include "testsupport/log_capture.h"

#include "session/module_conflict_resolver.h"
#include "shared/config.h"
#include "shared/modules/module.h"

#include <boost/make_shared.hpp>

#include <QPluginLoader>

#include <gtest/gtest.h>

#include <ostream>

namespace korvo::plugin {
namespace {

using Policy = ModuleLoader::ResolveConflictPolicy;
using Severity = boost::log::trivial::severity_level;
using sessiontest::PlainModule;

// The type is fixed because the two entries must compete for the same one, and the expected lines
// name it. The entry holds the given raw pointers, so module and loader must outlive it.
ModuleLoader::Entity entity(const std::string& version, module::Module* module, QPluginLoader* loader) {
    auto config = boost::make_shared<format::Config>();
    config->format.type = "crypto";
    config->format.version = version;
    return {config, module, loader};
}

struct ResolveCase {
    const char* name;
    Policy policy;
    const char* existing;
    const char* found;
    bool replaced;
    const char* line;  // empty: no line at all
};

// GoogleTest finds this overload through the namespace of ResolveCase and prints the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const ResolveCase& c, std::ostream* out) {
    *out << c.name;
}

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, KeepsOrReplacesTheExistingEntryAndLogsOneWarning) {
    const ResolveCase& c = GetParam();
    PlainModule existingModule, foundModule;
    QPluginLoader existingLoader, foundLoader;
    ModuleLoader::Entity existing = entity(c.existing, &existingModule, &existingLoader);
    const ModuleLoader::Entity found = entity(c.found, &foundModule, &foundLoader);
    // Keeps the old shared pointer, since resolve may overwrite existing.config and nothing else
    // here would remember it.
    const auto existingConfig = existing.config;
    testsupport::LogCapture log;

    ModuleConflictResolver::resolve(c.policy, found, existing);

    // Config, module and loader must change together: an entry with one module's config and
    // another's loader would describe a library it doesn't load.
    if (c.replaced) {
        EXPECT_EQ(existing.config, found.config);  // shared, not copied
        EXPECT_EQ(existing.module, &foundModule);
        EXPECT_EQ(existing.loader, &foundLoader);
    } else {
        EXPECT_EQ(existing.config, existingConfig);
        EXPECT_EQ(existing.module, &existingModule);
        EXPECT_EQ(existing.loader, &existingLoader);
    }
    if (std::string(c.line).empty()) {
        EXPECT_TRUE(log.texts().empty()) << ::testing::PrintToString(log.texts());
    } else {
        // Stops the test here when the count is wrong, because the next checks index the first
        // line.
        ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.texts());
        EXPECT_EQ(log.lines()[0].severity, Severity::warning);
        EXPECT_EQ(log.lines()[0].text, c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ResolveTest,
    ::testing::Values(ResolveCase{"IgnoreKeepsTheFirst", Policy::ignoreDuplicate, "1.3.19.0", "1.3.20.0", false,
                                  "ignore module: crypto version: 1.3.20.0 as dublicate of: 1.3.19.0"},
                      ResolveCase{"ReplaceTakesTheLast", Policy::replaceExisting, "1.3.19.0", "1.3.20.0", true,
                                  "replace module: crypto version: 1.3.19.0 as obsolete by: 1.3.20.0"},
                      ResolveCase{"ReplaceTakesAnOlderOneToo", Policy::replaceExisting, "1.3.20.0", "1.3.19.0", true,
                                  "replace module: crypto version: 1.3.20.0 as obsolete by: 1.3.19.0"},
                      ResolveCase{"CompareGreaterReplaces", Policy::compareVersions, "1.3.19.0", "1.3.19.1", true,
                                  "replace module: crypto version: 1.3.19.0 as obsolete by: 1.3.19.1"},
                      // Versions compare as texts: "1.3.9.0" is greater than "1.3.19.0".
                      ResolveCase{"CompareIsByText", Policy::compareVersions, "1.3.19.0", "1.3.9.0", true,
                                  "replace module: crypto version: 1.3.19.0 as obsolete by: 1.3.9.0"},
                      ResolveCase{"ComparePrefixIsSmaller", Policy::compareVersions, "1.3.19.0", "1.3.19", false,
                                  "ignore module: crypto version: 1.3.19 as obsolete"},
                      ResolveCase{"CompareEqualKeepsTheExisting", Policy::compareVersions, "1.3.19.0", "1.3.19.0",
                                  false, "skip module: crypto version: 1.3.19.0 as equivalent"},
                      ResolveCase{"UnknownPolicyChangesNothing", static_cast<Policy>(3), "1.3.19.0", "1.3.20.0", false,
                                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvo::plugin

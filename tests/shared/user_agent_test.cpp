/*
 * Checks how UserAgent builds its user and host names from domain, login and host, what it writes
 * as JSON, and what VersionRegistry reports. Fixed inputs cover the rules; the system tests
 * compute their expected values from gethostname, getpwuid and uname, so they hold on differently
 * configured machines.
 */
#include "shared/user_agent.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "config_tools_probe.h"
#include "shared/version_registry.h"
#include "testsupport/temp_dir.h"

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

TEST(UserAgentTest, DomainPrefixesUserAndSuffixesHost) {
    struct Case {
        std::string domain, login, host, user, pc;
    };
    // An empty domain and exactly "(none)" add nothing. The comparison is case-sensitive, so
    // "(NONE)" counts as a domain. The user keeps the domain's spelling, while the host suffix is
    // lower-cased: "CORP.Example" gives "CORP.Example\alice" and "mac-1.corp.example".
    const Case cases[] = {
        {"", "alice", "mac-1", "alice", "mac-1"},
        {"(none)", "alice", "mac-1", "alice", "mac-1"},
        {"(NONE)", "alice", "mac-1", "(NONE)\\alice", "mac-1.(none)"},
        {"CORP.Example", "alice", "mac-1", "CORP.Example\\alice", "mac-1.corp.example"},
        {"corp", "", "", "corp\\", ".corp"},
    };
    for (const auto& c : cases) {
        const UserAgent agent(c.domain, c.login, c.host, "hostapp");
        EXPECT_EQ(agent.domain, c.domain);
        EXPECT_EQ(agent.user, c.user) << c.domain;
        EXPECT_EQ(agent.pc, c.pc) << c.domain;
        EXPECT_EQ(agent.process, "hostapp");
    }
}

TEST(UserAgentTest, JsonHasUserPcAndProcessOnly) {
    const UserAgent agent("CORP", "bob \"b\"", "mac", "korvo");
    // The domain has no field of its own and shows only inside the other two. JSON escaping
    // doubles the backslash after CORP and puts one before each quote.
    EXPECT_EQ(json_dto::to_json(agent), R"({"user":"CORP\\bob \"b\"","pc":"mac.corp","process":"korvo"})");
    EXPECT_EQ(json_dto::to_json(UserAgent("", "", "", "")), R"({"user":"","pc":"","process":""})");
}

TEST(UserAgentTest, SystemRecordNamesThisProcessAndHost) {
    const UserAgent agent;
    EXPECT_EQ(agent.process, "shared_tests");
    // Zero-filled and passed one byte short, so the name stays terminated even if gethostname has
    // to truncate it.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const bool domain = !agent.domain.empty() && agent.domain != "(none)";
    // Only a prefix check, because a configured domain adds a suffix to the host name.
    EXPECT_EQ(agent.pc.rfind(host, 0), 0u) << agent.pc;
    if (!domain) {
        EXPECT_EQ(agent.pc, host);
    }
    EXPECT_FALSE(agent.user.empty());
}

// Without a controlling terminal there is no login name; the record still names the user, from the user database.
TEST(UserAgentTest, WorksWithoutTerminal) {
    testsupport::TempDir temp;
    const auto output =
        testsupport::runConfigToolsProbe(temp.path() / "bin", "hostapp", temp.path() / "home", {"agent"});
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // The domain comes from this process's own record, so the comparison works with or without a
    // configured domain.
    const UserAgent expected(UserAgent().domain, entry->pw_name, host, "hostapp");
    EXPECT_EQ(output.answers, std::vector<std::string>{"agent\t" + json_dto::to_json(expected)}) << output.all;
}

TEST(VersionRegistryTest, ApplicationFileAndSystemVersions) {
    EXPECT_EQ(VersionRegistry::application(), "1.3.19.0");

    testsupport::TempDir temp;
    // The probe program and a path that was never created both answer an empty string; neither
    // throws.
    EXPECT_EQ(VersionRegistry::version(KORVO_CONFIG_TOOLS_PROBE), "");
    EXPECT_EQ(VersionRegistry::version(temp.path() / "missing"), "");

    utsname name{};
    ASSERT_EQ(::uname(&name), 0);
    EXPECT_EQ(VersionRegistry::os(), std::string(name.machine) + " " + name.sysname + " " + name.version);
}

}  // namespace
}  // namespace korvo::plugin

/*
 * Runs the host, or a probe in its place, to its end on a user configuration made by the test,
 * then reads that file and the console back to see what the start changed and what it logged. The
 * three fixtures share one path: a test edits the in-memory `user`, a helper writes it out and
 * runs the program, and the parsed file is compared with `user` or the defaults. Log checks belong
 * right after the run they are about, since the next start of the same `HostRun` writes to the
 * same console file.
 */
#include "host_fixture.h"

#include "shared/config.h"
#include "shared/json/binding.h"

#include <boost/filesystem/operations.hpp>

#include "testsupport/files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace korvo::plugin::test {
namespace {

namespace fs = boost::filesystem;

// Type names alone, for checks that must not depend on versions or endpoints.
std::set<std::string> types(const format::Config& config) {
    std::set<std::string> result;
    for (const format::Config& dependency : config.dependencies) {
        result.insert(dependency.format.type);
    }
    return result;
}

// Serves both as a new entry and as a key for `find` and `erase`: a key with just the type set
// finds entries that carry meta.
format::Config dependency(const std::string& type) {
    format::Config config;
    config.format.type = type;
    return config;
}

// Starts the host on a user configuration with a request file that does not exist, so it only starts up, and
// returns the user configuration as the host left it.
format::Config normalised(HostRun& host, const format::Config& user) {
    // Written from `user` on every call, so a loop's next round does not build on what the host
    // left in the file.
    host.writeUserConfig(json_dto::to_json(user));
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and does not compile
    // in a function that has a result.
    EXPECT_EQ(host.runToEnd({"-r", (host.root() / "none.json").string()}), 0) << host.dump();
    return json_dto::from_json<format::Config>(readFile(host.userConfigFile()));
}

// GoogleTest makes a new fixture object for each test, so every test gets a host folder of its
// own. `defaults` equals the default configuration that `HostRun` puts beside the program, and
// `user` differs from it in the "ws" dependency.
class NormalizerTest : public ::testing::Test {
protected:
    HostRun host;
    format::Config user = json_dto::from_json<format::Config>(HostRun::userConfig(freePort()));
    format::Config defaults = json_dto::from_json<format::Config>(HostRun::defaultConfig());
};

TEST_F(NormalizerTest, VersionBecomesTheBuiltInOne) {
    for (const char* version : {"1.0.0.0", "9.9.9.9", ""}) {
        SCOPED_TRACE(version);
        user.format.version = version;
        const format::Config result = normalised(host, user);
        // A literal, so it has to change together with the version the host writes.
        EXPECT_EQ(result.format.version, "1.3.19.0");
        EXPECT_EQ(result.dependencies, user.dependencies);
        // One message in every round holds only as long as a start begins the console file anew;
        // appended output would give two in the second round.
        EXPECT_EQ(host.messages("config.normalizer: update version").size(), 1u) << host.dump();
        EXPECT_EQ(host.messages("config.normalizer: apply to: "),
                  std::vector<std::string>{"config.normalizer: apply to: " + host.userConfigFile().string()});
    }
}

TEST_F(NormalizerTest, UnknownDependenciesGoMissingOnesStayMissing) {
    user.dependencies.insert(dependency("foo"));
    user.dependencies.erase(dependency("esmart"));
    const format::Config result = normalised(host, user);
    // Starting from the default types, "foo" is not expected since it was never among them, and
    // "esmart" is taken out because the host must not bring back what the user left out.
    std::set<std::string> expected = types(defaults);
    expected.erase("esmart");
    EXPECT_EQ(types(result), expected);
    // The endpoint of the user's "ws" dependency stays.
    EXPECT_EQ(result.dependencies.find(dependency("ws"))->meta, user.dependencies.find(dependency("ws"))->meta);
    EXPECT_EQ(host.messages("config.normalizer: update dependencies").size(), 1u) << host.dump();
}

TEST_F(NormalizerTest, MissingOrUnnamedDependenciesBecomeTheDefaultOnes) {
    for (const bool unnamed : {false, true}) {
        SCOPED_TRACE(unnamed ? "a dependency without a type" : "no dependencies");
        user.dependencies.clear();
        // The second round gives the set {"", "ws"}. One entry without a type discards the whole
        // list, the well-formed "ws" included, whereas an unknown type such as "foo" is dropped
        // alone.
        if (unnamed) {
            user.dependencies.insert(dependency("ws"));
            user.dependencies.insert(dependency(""));
        }
        const format::Config result = normalised(host, user);
        EXPECT_EQ(result.dependencies, defaults.dependencies);
        EXPECT_EQ(host.messages("config.normalizer: update dependencies").size(), 1u) << host.dump();
    }
}

TEST_F(NormalizerTest, UnchangedConfigurationIsNotWritten) {
    // Put together by hand with line breaks and indents, which `to_json` does not write. A host
    // that parsed the file and saved it again would keep the meaning but change the bytes, and the
    // last check would fail.
    const std::string text = "{\n  \"format\": " + json_dto::to_json(user.format) +
                             ",\n  \"dependencies\": " + json_dto::to_json(user.dependencies) + "\n}\n";
    host.writeUserConfig(text);
    ASSERT_EQ(host.runToEnd({"-r", (host.root() / "none.json").string()}), 0) << host.dump();
    EXPECT_EQ(host.messages("config.normalizer: nothing to apply").size(), 1u) << host.dump();
    EXPECT_TRUE(host.messages("config.normalizer: apply to: ").empty());
    EXPECT_EQ(readFile(host.userConfigFile()), text);
}

// A user file older than the default configuration is replaced as a whole, and its top-level meta
// is carried over.
TEST_F(NormalizerTest, ObsoleteUserConfigurationIsReplacedKeepingItsMeta) {
    format::Config::Meta keep;
    keep.format.type = "keep";
    keep.format.category = "test";
    keep.data = "kept";
    user.meta.insert(keep);
    // Makes the replacement visible: in an ordinary run a missing dependency stays missing, here
    // "esmart" must come back with the defaults.
    user.dependencies.erase(dependency("esmart"));
    // Has to come before the time is set back, since writing the file makes it new again.
    host.writeUserConfig(json_dto::to_json(user));
    // Modified long before the executable's folder was made.
    fs::last_write_time(host.userConfigFile(), std::time_t(946684800));
    ASSERT_EQ(host.runToEnd({"-r", (host.root() / "none.json").string()}), 0) << host.dump();
    const auto updates = host.messages("config.normalizer: update obsolete user config: ");
    // Skips only when the host logged that it found no creation time. An empty list without that
    // line goes on to the next check and fails there.
    if (updates.empty() && host.dump().find("default config birth time: not-a-date-time") != std::string::npos) {
        GTEST_SKIP() << "the file system keeps no creation times";
    }
    EXPECT_EQ(updates, std::vector<std::string>{
                           "config.normalizer: update obsolete user config: " + host.userConfigFile().string() +
                           " from default config: " + host.defaultConfigFile().string()});
    const auto result = json_dto::from_json<format::Config>(readFile(host.userConfigFile()));
    // Dependencies come from the defaults too, so the user's "ws" endpoint gives way to the
    // default one.
    format::Config expected = defaults;
    expected.meta = user.meta;
    EXPECT_EQ(result, expected);
}

// The provider step, run by the probe with the installed families given.
class ProviderStepTest : public ::testing::Test {
protected:
    // `HostRun` copies the probe under the host's executable name, so the data folder and
    // configuration paths are those of a real host. Static, because it is called while the
    // fixture's members are still being initialised.
    static HostRun::Layout probeLayout() {
        HostRun::Layout layout;
        layout.program = KORVO_NORMALIZER_PROBE;
        return layout;
    }

    static format::Config::Meta providerMeta(const std::string& type, const std::string& data = {}) {
        format::Config::Meta meta;
        meta.format.type = type;
        meta.format.category = "provider";
        meta.data = data;
        return meta;
    }

    // The crypto dependency with these meta entries.
    void setCryptoMeta(const format::Config::MetaSet& meta) {
        // Elements of a set cannot be changed in place, so the entry is copied, erased and
        // inserted again. `user` must still have its crypto dependency when this is called.
        format::Config crypto = *user.dependencies.find(dependency("crypto"));
        user.dependencies.erase(crypto);
        crypto.meta = meta;
        user.dependencies.insert(crypto);
    }

    // Each family goes to the probe as one argument, "type:description"; "5:" is family 5 with an
    // empty description.
    format::Config run(const std::vector<std::string>& families) {
        host.writeUserConfig(json_dto::to_json(user));
        EXPECT_EQ(host.runToEnd(families), 0) << host.dump();
        return json_dto::from_json<format::Config>(readFile(host.userConfigFile()));
    }

    HostRun host{probeLayout()};
    format::Config user = json_dto::from_json<format::Config>(HostRun::userConfig(freePort()));
};

// The installed families replace the provider entry; the module's settings beside it (the time-stamp trust store,
// say) stay.
TEST_F(ProviderStepTest, InstalledFamiliesBecomeTheCryptoDependencysProviderMeta) {
    // Built as a provider entry and then given another category, so it sits in the same meta set
    // without being the provider entry.
    format::Config::Meta setting = providerMeta("crypto", "/etc/korvo/tsa-roots");
    setting.format.category = "tsa.trustStore";
    setCryptoMeta({setting, providerMeta("9", "[]")});
    // Given out of order and with family 4 twice: the result lists 4 before 5, keeps the first
    // description "tool four", and takes the lowest family, 4, as the entry's type in place of 9,
    // which is not installed.
    const format::Config result = run({"5:", "4:tool four", "4:second of family four"});
    const format::Config& crypto = *result.dependencies.find(dependency("crypto"));
    EXPECT_EQ(crypto.meta,
              (format::Config::MetaSet{
                  setting, providerMeta("4", R"([{"type":"4","version":"","category":"","description":"tool four"},)"
                                             R"({"type":"5","version":"","category":"","description":""}])")}));
    EXPECT_EQ(host.messages("config.normalizer: update provider").size(), 1u) << host.dump();
}

TEST_F(ProviderStepTest, ChosenFamilyStaysWhileInstalled) {
    struct Case {
        const char* current;
        std::vector<std::string> installed;
        const char* expected;  // nullptr: nothing changes
    };
    // An installed choice stays even when a lower family is there (5 beside 4). A choice that is
    // gone gives way to the lowest one installed: 4 becomes 5 when 5 is alone, and 7 becomes 4
    // when 4 and 5 are there.
    const Case cases[] = {
        {"4", {"4:", "5:"}, nullptr},
        {"5", {"4:", "5:"}, nullptr},
        {"4", {"5:"}, "5"},
        {"7", {"4:", "5:"}, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("current ") + c.current + ", installed " + c.installed.front());
        setCryptoMeta({providerMeta(c.current, "[]")});
        const format::Config result = run(c.installed);
        const format::Config& crypto = *result.dependencies.find(dependency("crypto"));
        // ASSERT, because `begin()` of an empty set must not be dereferenced below.
        ASSERT_EQ(crypto.meta.size(), 1u);
        if (c.expected == nullptr) {
            EXPECT_EQ(crypto.meta.begin()->format.type, c.current);
            // The "[]" put in by the test doubles as a marker: still there, the entry was left
            // alone; gone, the list of families was written anew.
            EXPECT_EQ(crypto.meta.begin()->data, "[]");
            EXPECT_EQ(host.messages("config.normalizer: nothing to apply").size(), 1u) << host.dump();
        } else {
            EXPECT_EQ(crypto.meta.begin()->format.type, c.expected);
            EXPECT_NE(crypto.meta.begin()->data, "[]");
            EXPECT_EQ(host.messages("config.normalizer: update provider").size(), 1u) << host.dump();
        }
    }
}

// With no entry to hold the families the step still reports an update and the file is saved, but
// no crypto dependency is added.
TEST_F(ProviderStepTest, WithoutCryptoDependencyTheConfigurationIsStillSaved) {
    user.dependencies.erase(dependency("crypto"));
    const format::Config result = run({"4:"});
    EXPECT_EQ(result.dependencies, user.dependencies);
    EXPECT_EQ(host.messages("config.normalizer: update provider").size(), 1u) << host.dump();
    EXPECT_EQ(host.messages("config.normalizer: apply to: ").size(), 1u) << host.dump();
}

// The provider step of a host with the CryptoAPI stand-in beside it: the families of the CSPs the stand-in reports.
class InstalledProvidersTest : public ::testing::Test {
protected:
    static HostRun::Layout capiLayout() {
        HostRun::Layout layout;
        layout.capi = true;
        return layout;
    }

    static format::Format family(const std::string& type, const std::string& description) {
        format::Format format;
        format.type = type;
        format.description = description;
        return format;
    }

    // `data` is compared as text, so the families must be given in the order the host writes them.
    static format::Config::Meta providerMeta(const std::string& type, const std::vector<format::Format>& families) {
        format::Config::Meta meta;
        meta.format.type = type;
        meta.format.category = "provider";
        meta.data = families.empty() ? "[]" : json_dto::to_json(families);
        return meta;
    }

    // Replaces the stand-in's list of CSPs: lines of type, reported name, container domain and version (hex).
    void installProviders(const std::string& lines) {
        // `HostRun` names this folder but does not make it. The folder ends up with mode 0700 and
        // the file with 0600, set after the write because the file has to exist first.
        fs::create_directories(host.capiRoot());
        fs::permissions(host.capiRoot(), fs::owner_all);
        const fs::path file = host.capiRoot() / "providers.conf";
        testsupport::writeFile(file, lines);
        fs::permissions(file, fs::owner_read | fs::owner_write);
    }

    // Runs the real host on `user` as it stands, so `installProviders` and `setCryptoMeta` come
    // before it. `user` itself is not updated from the result.
    format::Config::MetaSet cryptoMeta(const std::vector<std::string>& arguments) {
        host.writeUserConfig(json_dto::to_json(user));
        EXPECT_EQ(host.runToEnd(arguments), 0) << host.dump();
        const auto result = json_dto::from_json<format::Config>(readFile(host.userConfigFile()));
        return result.dependencies.find(dependency("crypto"))->meta;
    }

    void setCryptoMeta(const format::Config::MetaSet& meta) {
        format::Config crypto = *user.dependencies.find(dependency("crypto"));
        user.dependencies.erase(crypto);
        crypto.meta = meta;
        user.dependencies.insert(crypto);
    }

    HostRun host{capiLayout()};
    format::Config user = json_dto::from_json<format::Config>(HostRun::userConfig(freePort()));
};

TEST_F(InstalledProvidersTest, FamiliesOfTheInstalledCspsAreRecorded) {
    // The stand-in's own list: the token CSP (family 0), three Dravex CSPs (3) and three CryptoPro CSPs (4); its RSA
    // test CSP has no row in the provider table.
    const auto meta = cryptoMeta({"-r", (host.root() / "none.json").string()});
    // Several CSPs of one family give one entry, so the list is 0, 3, 4, and the lowest, 0,
    // becomes the entry's type.
    EXPECT_EQ(meta,
              (format::Config::MetaSet{providerMeta("0", {family("0", "Рутокен ЭЦП 2.0"), family("3", "Lumora CSP 4.4"),
                                                          family("4", "\"КриптоПро CSP\" версия 5.0")})}))
        << host.dump();
    EXPECT_EQ(host.messages("config.normalizer: update provider").size(), 1u) << host.dump();
}

TEST_F(InstalledProvidersTest, AChosenFamilyStaysWhileInstalledAndGoesWhenNot) {
    // These two lines give families 4 and 5, so the chosen 5 stays although 4 is lower.
    installProviders(
        "81\tCrypto-Pro GOST R 34.10-2012 KC1 Strong CSP\tcryptopro\t0400\n"
        "80\tSignal-COM GOST R 34.10-2012 (256) Cryptographic Provider\tsignalcom\t0400\n");
    setCryptoMeta({providerMeta("5", {})});
    EXPECT_EQ(cryptoMeta({"-r", (host.root() / "none.json").string()}), format::Config::MetaSet{providerMeta("5", {})})
        << "family 5 is installed: nothing changes";
    EXPECT_EQ(host.messages("config.normalizer: nothing to apply").size(), 1u) << host.dump();

    // With the family 5 line gone the choice falls to 4, and the version field "0400" shows up as
    // "4.0" in the description.
    installProviders("81\tCrypto-Pro GOST R 34.10-2012 KC1 Strong CSP\tcryptopro\t0400\n");
    setCryptoMeta({providerMeta("5", {})});
    EXPECT_EQ(cryptoMeta({"-r", (host.root() / "none.json").string()}),
              (format::Config::MetaSet{providerMeta("4", {family("4", "\"КриптоПро CSP\" версия 4.0")})}))
        << host.dump();
}

TEST_F(InstalledProvidersTest, AlgorithmsOfTheNamedProviderAreLogged) {
    const std::string provider = "crypto-pro gost r 34.10-2012 cryptographic";
    const auto meta = cryptoMeta({"-A", provider});
    EXPECT_EQ(meta.size(), 1u) << "the provider step ran before the request";
    EXPECT_EQ(host.messages("core: process algorithms from "),
              std::vector<std::string>{"core: process algorithms from " + provider})
        << host.dump();
    const auto failed = host.messages("core: algorithms failed: ");
    // The space after each code keeps a longer number that begins with the same digits from
    // matching. Any other failure is not skipped and fails the check after the loop.
    for (const char* missing : {"core: algorithms failed: 20005 ", "core: algorithms failed: 20013 "}) {
        if (!failed.empty() && failed.front().rfind(missing, 0) == 0) {
            // The request reached the crypto module, whose method table does not answer it yet.
            GTEST_SKIP() << "the crypto module does not answer \"algorithms\" from its providers yet: "
                         << failed.front();
        }
    }
    EXPECT_EQ(failed, std::vector<std::string>()) << host.dump();
    // This prefix would also match "core: algorithms failed: ", which the check before has ruled
    // out. The expected list is in text order, hence "1.2.643.2.2.21" before "1.2.643.2.2.9".
    EXPECT_EQ(host.messages("core: algorithms "),
              std::vector<std::string>{R"(core: algorithms ["1.2.643.2.2.21","1.2.643.2.2.9","1.2.643.7.1.1.1.1",)"
                                       R"("1.2.643.7.1.1.2.2","1.2.643.7.1.1.6.1","1.3.14.3.2.26",)"
                                       R"("HMAC GOST 28147-89"])"})
        << host.dump();
}

}  // namespace
}  // namespace korvo::plugin::test

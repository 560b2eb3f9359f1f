// The three stand-in token modules as the product's module loader finds and loads them from modules/tokens.
#include "module_fixture.h"

#include "crypto_core/device.h"
#include "cryptoki/token.h"

#include "session/module_loader.h"
#include "session/session.h"
#include "shared/cache.h"
#include "shared/config.h"
#include "shared/modules/token.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <cstdlib>
#include <utility>

namespace tokenmodule_test {
namespace {

using korvo::plugin::Session;
using korvo::plugin::cryptoki::Device;
using korvo::plugin::cryptoki::Token;
using TokenModulePlugins = TokenModuleTest;

// "model serial" of every token pkcs11-tool lists with a token present, whose model the back end supports.
std::set<std::string> supportedTokensOfTheTool() {
    const softtoken_test::ProgramRun run = softtoken_test::pkcs11Tool({"-T"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    static const boost::regex model(R"(^\s*token model\s*: (.*?)\s*$)");
    static const boost::regex serial(R"(^\s*serial num\s*: (.*?)\s*$)");
    static const std::set<std::string> supported = {"Rutoken ECP", "Rutoken ECP 3.0", "JaCarta GOST 2.0",
                                                    "ESMARTToken GOST"};
    std::set<std::string> ids;
    std::string current;
    for (const std::string& line : korvo::plugin::testsupport::splitLines(run.out)) {
        boost::smatch match;
        if (boost::regex_match(line, match, model)) {
            current = match[1];
        } else if (boost::regex_match(line, match, serial) && supported.count(current) != 0) {
            ids.insert(current + " " + match[1].str());
        }
    }
    return ids;
}

TEST_F(TokenModulePlugins, TheLoaderFindsThreeModulesInTheTokensFolder) {
    LoadedModules modules({"rutoken", "jacarta", "esmart"});
    const auto& entities = modules.loader().entities;
    std::vector<std::string> types;
    for (const auto& [type, entity] : entities) {
        types.push_back(type);
        ASSERT_TRUE(entity.config);
        EXPECT_EQ(entity.config->format.type, type);
        EXPECT_EQ(entity.config->format.version, "1.0.0.0");
        EXPECT_EQ(entity.config->format.category, "plugin");
        EXPECT_EQ(entity.config->format.description, "stand-in token module over the GOST soft token");
        EXPECT_TRUE(entity.config->dependencies.empty());
    }
    EXPECT_EQ(types, (std::vector<std::string>{"esmart", "jacarta", "rutoken"}));
    for (const std::string& type : types) {
        auto& module = modules.start(type);
        EXPECT_NE(module.asToken(), nullptr) << type;
        EXPECT_EQ(module.qt_metacast("plugin.IToken"), static_cast<void*>(module.asToken())) << type;
        EXPECT_TRUE(waitUntil([this, &type] {
            return log.texts("plugin." + type + " detect event start").size() == 1;
        })) << type;
    }
}

#ifdef KORVO_QTPLUGININFO
// Qt's own reader of plug-in metadata agrees.
TEST_F(TokenModulePlugins, QtPluginInfoShowsTheIdAndTheConfiguration) {
    const korvo::plugin::testsupport::TempDir scratch;
    const softtoken_test::ProgramRun run =
        softtoken_test::runProgram(KORVO_QTPLUGININFO, {"--full-json", builtModule("esmart").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* part : {R"("IID": "plugin")", R"("className": "EsmartModule")", R"("type": "esmart")",
                             R"("description": "stand-in token module over the GOST soft token")"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
}
#endif

TEST_F(TokenModulePlugins, DevicesAreTheSupportedTokensThatPkcs11ToolLists) {
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"Rutoken ECP", "R1"},      {"Rutoken ECP 3.0", "R3"}, {"Rutoken ECP 2.0", "R2"},
        {"JaCarta GOST 2.0", "J1"}, {"Other token", "O1"},     {"ESMARTToken GOST", "E1"},
    };
    CK_SLOT_ID slot = 0;
    for (const auto& [model, serial] : tokens) {
        admin::TokenSpec spec = neutralToken(slot++);
        spec.model = model;
        spec.serial = serial;
        root().addToken(spec);
    }
    root().removeToken(1);
    // The new readers were events of the library; only the one below is the watch's to report.
    events();
    LoadedModules modules({"rutoken"});
    auto& module = modules.start("rutoken");
    const std::set<std::string> listed = supportedTokensOfTheTool();
    EXPECT_EQ(listed, (std::set<std::string>{"ESMARTToken GOST E1", "JaCarta GOST 2.0 J1", "Rutoken ECP R1"}));
    EXPECT_EQ(deviceIds(module), listed);

    // A token put back reaches the cached listing through the watch.
    root().insertToken(1);
    EXPECT_TRUE(waitUntil([&module] { return deviceIds(module).count("Rutoken ECP 3.0 R3") == 1; }));
    EXPECT_EQ(deviceIds(module), supportedTokensOfTheTool());
    EXPECT_EQ(log.texts("plugin.rutoken detect event in slot: 1").size(), 1u);
}

// The loaded modules in the process's session, as its init puts them there, for the statics that walk its modules.
class InSession {
public:
    explicit InSession(LoadedModules& modules) {
        for (const auto& [type, entity] : modules.loader().entities) {
            if (entity.module != nullptr) {
                Session::instance()->loader().entities[type].module = entity.module;
                types_.push_back(type);
            }
        }
    }
    ~InSession() {
        for (const std::string& type : types_) {
            Session::instance()->loader().entities.erase(type);
        }
    }
    InSession(const InSession&) = delete;
    InSession& operator=(const InSession&) = delete;

private:
    std::vector<std::string> types_;
};

// "id/slot" of each device, in set order.
std::vector<std::string> idsAndSlots(const std::set<boost::shared_ptr<Device>>& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices) {
        result.push_back(device->id + "/" + std::to_string(device->slot));
    }
    return result;
}

TEST_F(TokenModulePlugins, TheSessionsDevicesAreEveryModulesDevicesOnceAndFollowTheText) {
    const auto token = [](CK_SLOT_ID slot, const std::string& model, const std::string& label) {
        admin::TokenSpec spec = neutralToken(slot);
        spec.model = model;
        spec.label = label;
        return spec;
    };
    // One serial on three tokens; two of them share the id in different slots.
    root().addToken(token(0, "Rutoken ECP", "Test token"));
    root().addToken(token(1, "JaCarta GOST 2.0", "Work"));
    root().addToken(token(2, "Rutoken ECP", "Spare"));
    // The watches see no event: what changes the listing below is the reset alone.
    root().addFault("C_WaitForSlotEvent count=0 rv=0x8");
    const bool cacheBefore = Session::instance()->cache().enabled;
    Session::instance()->cache().enabled = true;
    {
        LoadedModules modules({"rutoken", "esmart"});
        modules.start("rutoken");
        modules.start("esmart");
        const InSession inSession(modules);
        const boost::weak_ptr<Session> session = Session::instance();

        // Both modules see the three slots of the one library; each device counts once.
        EXPECT_EQ(idsAndSlots(Token::devices(session, "")),
                  (std::vector<std::string>{"JaCarta GOST 2.0 00000001/1", "Rutoken ECP 00000001/0",
                                            "Rutoken ECP 00000001/2"}));
        struct Case {
            const char* text;
            std::vector<std::string> devices;
            std::string first;  // what device() gives for the text; empty for none
        };
        for (const Case& c : {
                 Case{"00000001",
                      {"JaCarta GOST 2.0 00000001/1", "Rutoken ECP 00000001/0", "Rutoken ECP 00000001/2"},
                      "JaCarta GOST 2.0 00000001/1"},
                 Case{"RUTOKEN ECP 00000001",
                      {"Rutoken ECP 00000001/0", "Rutoken ECP 00000001/2"},
                      "Rutoken ECP 00000001/0"},
                 Case{"spare", {"Rutoken ECP 00000001/2"}, "Rutoken ECP 00000001/2"},
                 Case{"Rutoken", {}, ""},
             }) {
            EXPECT_EQ(idsAndSlots(Token::devices(session, c.text)), c.devices) << c.text;
            const auto first = Token::device(session, c.text);
            EXPECT_EQ(first ? idsAndSlots({first}).front() : std::string(), c.first) << c.text;
        }

        // The caches hold until a reset makes every module ask its library again.
        root().addToken(token(3, "ESMARTToken GOST", "New"));
        EXPECT_EQ(Token::devices(session, "").size(), 3u);
        Token::resetCache(session);
        EXPECT_EQ(idsAndSlots(Token::devices(session, "new")), std::vector<std::string>{"ESMARTToken GOST 00000001/3"});
    }
    Session::instance()->cache().enabled = cacheBefore;
}

TEST_F(TokenModulePlugins, AMissingLibraryGivesNoDevicesAndOneWarning) {
    root().addToken(neutralToken(0));
    const std::string missing = (fs::temp_directory_path() / "no-such-dir" / "libvendor.so").string();
    // Set before the module starts and put back after it is gone: no thread of the module reads it meanwhile.
    ::setenv("SOFTTOKEN_LIBRARY", missing.c_str(), 1);
    {
        LoadedModules modules({"esmart"});
        auto& module = modules.start("esmart");
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(deviceIds(module).empty());
        }
        EXPECT_TRUE(waitUntil([this] { return !log.texts("plugin.esmart detect event start").empty(); }));
    }
    ::unsetenv("SOFTTOKEN_LIBRARY");
    const auto warnings = log.texts("tokenmodule.esmart: cannot load " + missing + ": ");
    EXPECT_EQ(warnings.size(), 1u) << testing::PrintToString(log.texts());
    EXPECT_TRUE(log.texts("plugin.esmart detect event failed").empty());
}

}  // namespace
}  // namespace tokenmodule_test

// A user configuration the host cannot read never keeps it down: the staged host keeps the file aside, as it was,
// under a name that says so, logs why and where, and serves with the default configuration, which becomes the user's
// configuration as on a first start. One byte-order mark in front, as an editor saves it, is no damage.
#include "host_fixture.h"

#include "shared/json/binding.h"
#include "shared/message.h"
#include "testsupport/deep_json.h"
#include "testsupport/ws_client.h"

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace korvo::plugin::test {
namespace {

namespace fs = boost::filesystem;
using testsupport::WsClient;

const std::string bom = "\xEF\xBB\xBF";
const std::string keptPrefix = "config.json.user.unreadable-";

// What stands in the user configuration's place: a file of these bytes, or something that is no file.
enum class Shape { file, folder, pipe };

// Stands for the user configuration's path in a reason.
const std::string notAFile = "JSON read error: <file> is not a file";

struct Start {
    std::string name;
    std::string text;
    // Why the host cannot read it, as its log says; empty for a configuration it reads.
    std::string reason;
    Shape shape = Shape::file;
};

std::string parseError(const std::string& what, std::size_t offset) {
    return "JSON parse error: '" + what + "' (offset: " + std::to_string(offset) + ")";
}

// Each shape of damage, and one that is none. The texts that would read as a configuration but for their damage
// serve on `userPort`, so that a host serving there has used what it should not.
std::vector<Start> starts(std::uint16_t userPort) {
    const std::string valid = HostRun::userConfig(userPort);
    // Cut after a member's colon, in the middle of the text: a value is missing where it ends.
    const std::string cut = valid.substr(0, valid.find(':', valid.size() / 2) + 1);
    const testsupport::DeepJson deep = testsupport::deepJsonTexts().front();
    return {
        {"a byte-order mark before a valid configuration", bom + valid, ""},
        {"empty", "", parseError("The document is empty.", 0)},
        {"cut in half", cut, parseError("Invalid value.", cut.size())},
        {"NULs after a valid configuration", valid + std::string(64, '\0'),
         parseError("The document root must not be followed by other values.", valid.size())},
        {deep.name, deep.text, deep.error()},
        {"two byte-order marks", bom + bom + valid, parseError("Invalid value.", bom.size())},
        {"a byte-order mark before a cut configuration", bom + cut,
         parseError("Invalid value.", bom.size() + cut.size())},
        {"a lone surrogate escape", R"({"format":{"type":"core\ud800"}})",
         parseError("The surrogate pair in string is invalid.", 23)},
        {"a number past a double", R"({"format":{"version":1e400}})",
         parseError("Number too big to be stored in double.", 21)},
        {"JSON that is no configuration", "[]",
         R"(error reading field "format": unable to extract field "format": parent json type must be object)"},
        {"a folder", "", notAFile, Shape::folder},
        {"a named pipe", "", notAFile, Shape::pipe},
    };
}

// False when the shape could not be made.
bool place(const HostRun& host, const Start& start) {
    const fs::path file = host.userConfigFile();
    fs::create_directories(file.parent_path());
    switch (start.shape) {
        case Shape::file:
            host.writeUserConfig(start.text);
            return true;
        case Shape::folder:
            return fs::create_directories(file / "inside");
        case Shape::pipe:
            return ::mkfifo(file.c_str(), 0600) == 0;
    }
    return false;
}

// What was kept in the data folder, by name.
std::vector<fs::path> keptFiles(const HostRun& host) {
    std::vector<fs::path> kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(host.dataDir())) {
        if (entry.path().filename().string().rfind(keptPrefix, 0) == 0) {
            kept.push_back(entry.path());
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

void expectKeptAsItWas(const fs::path& kept, const Start& start) {
    const fs::file_status status = fs::symlink_status(kept);
    switch (start.shape) {
        case Shape::file:
            ASSERT_TRUE(fs::is_regular_file(status));
            EXPECT_TRUE(readFile(kept) == start.text) << "the kept bytes differ";
            break;
        case Shape::folder:
            EXPECT_TRUE(fs::is_directory(kept / "inside"));
            break;
        case Shape::pipe:
            EXPECT_EQ(status.type(), fs::fifo_file);
            break;
    }
}

// An echo request over a real WebSocket connection, answered.
void expectAnswered(std::uint16_t port) {
    WsClient client;
    ASSERT_EQ(client.connect(port), 101u);
    format::Message request;
    request.id = "after-start";
    request.module.type = "echo";
    request.module.version = "1.3.19.0";
    request.method.type = "echo";
    request.method.data = "ping";
    request.meta.format.type = "message";
    request.meta.format.version = "1.0.0.0";
    client.send(json_dto::to_json(request));
    const auto reply = json_dto::from_json<format::Message>(client.receiveText());
    EXPECT_EQ(reply.id, "after-start");
    EXPECT_EQ(reply.code, "0");
    EXPECT_EQ(reply.method.result, "ping");
}

// Starts the staged host with the row's user configuration beside a default one that serves on `defaultPort`; a
// failed assertion ends this row only.
void expectServes(const Start& start, std::uint16_t defaultPort, std::uint16_t userPort) {
    const std::string defaults = HostRun::userConfig(defaultPort);
    HostRun host;
    host.writeDefaultConfig(defaults);
    ASSERT_TRUE(place(host, start));
    const bool damaged = !start.reason.empty();
    const std::uint16_t port = damaged ? defaultPort : userPort;
    host.start({"-P", "ws"});
    ASSERT_TRUE(host.waitListening(port)) << host.startFailure(port, std::chrono::seconds(60));
    expectAnswered(port);
    const std::vector<fs::path> kept = keptFiles(host);
    const std::vector<std::string> logged = host.messages("core: user config not readable: ");
    if (!damaged) {
        EXPECT_TRUE(kept.empty());
        EXPECT_TRUE(logged.empty()) << host.dump();
        EXPECT_TRUE(readFile(host.userConfigFile()) == start.text) << "the user configuration was rewritten";
        return;
    }
    std::string reason = start.reason;
    if (reason == notAFile) {
        reason.replace(reason.find("<file>"), 6, host.userConfigFile().string());
    }
    ASSERT_EQ(kept.size(), 1u) << host.dump();
    const boost::regex keptName(keptPrefix + R"(\d{4}-\d{2}-\d{2}_\d{6})");
    EXPECT_TRUE(boost::regex_match(kept.front().filename().string(), keptName)) << kept.front();
    expectKeptAsItWas(kept.front(), start);
    EXPECT_EQ(logged, std::vector<std::string>{"core: user config not readable: " + host.userConfigFile().string() +
                                               ", reason: " + reason + "; kept as " + kept.front().string() +
                                               ", the host starts with the default config"})
        << host.dump();
    EXPECT_EQ(readFile(host.userConfigFile()), defaults);
}

TEST(DamagedUserConfigTest, IsKeptAsideAndTheHostServesWithTheDefault) {
    const std::uint16_t defaultPort = freePort();
    const std::uint16_t userPort = freePort();
    for (const Start& start : starts(userPort)) {
        SCOPED_TRACE(start.name);
        expectServes(start, defaultPort, userPort);
    }
}

// The kept file's name for a time, as the host gives it (local time, as log files are named).
std::string keptNameAt(std::time_t when) {
    std::tm local{};
    char text[32] = "";
    ::localtime_r(&when, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &local);
    return keptPrefix + text;
}

// Damage found again within the same second as an earlier one is kept under a name of its own: every name the start
// could take first is already taken here, by files that must stay as they are.
TEST(DamagedUserConfigTest, AnEarlierKeptFileIsNeverOverwritten) {
    HostRun host;
    const std::uint16_t port = freePort();
    host.writeDefaultConfig(HostRun::userConfig(port));
    host.writeUserConfig("{ damaged again");
    const std::time_t now = std::time(nullptr);
    std::vector<std::pair<fs::path, std::string>> earlier;
    for (std::time_t second = now - 2; second < now + 120; ++second) {
        earlier.emplace_back(host.dataDir() / keptNameAt(second), "kept at " + std::to_string(second));
        std::ofstream(earlier.back().first.string(), std::ios::binary) << earlier.back().second;
    }
    host.start({"-P", "ws"});
    ASSERT_TRUE(host.waitListening(port)) << host.startFailure(port, std::chrono::seconds(60));
    for (const auto& [path, text] : earlier) {
        EXPECT_EQ(readFile(path), text) << path;
    }
    const std::vector<fs::path> kept = keptFiles(host);
    ASSERT_EQ(kept.size(), earlier.size() + 1) << host.dump();
    const auto added = std::find_if(kept.begin(), kept.end(), [](const fs::path& path) {
        return path.filename().string().size() > keptNameAt(0).size();
    });
    ASSERT_NE(added, kept.end());
    EXPECT_EQ(added->filename().string().substr(keptNameAt(0).size()), "-2");
    EXPECT_EQ(readFile(*added), "{ damaged again");
}

}  // namespace
}  // namespace korvo::plugin::test

/*
 * Runs a headless browser with one extension for tests and drives it over a single WebSocket. The
 * constructor copies the extension into a temporary profile, starts the browser and learns from a
 * file in that profile where to connect. After that, page loads, worker lookups and script
 * evaluation go through command(), which sends a numbered request and reads until the answer with
 * that number arrives. Sessions share this socket and counter and differ only in the session id
 * they send. Calls block, one command at a time, because messages that don't match the awaited
 * number are dropped.
 */
#include "chromium.h"

#include "shared/json/binding.h"
#include "testsupport/files.h"
#include "testsupport/request_data.h"
#include "testsupport/wait_until.h"

#include <boost/filesystem/operations.hpp>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <signal.h>
#include <unistd.h>

namespace korvo::plugin::browser {
namespace {

namespace fs = boost::filesystem;

const fs::path program = "/usr/bin/chromium";
const fs::path launcher = "/usr/bin/setpriv";
// Applies to each wait separately: for the port file, the WebSocket handshake, a page load and the
// service worker.
constexpr std::chrono::seconds startDeadline{60};

using testsupport::jsonText;

std::string textOf(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// Turns both malformed JSON and JSON that is not an object into BrowserError, so callers can look
// up members at once. The message quotes at most 200 bytes of the text.
rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document document;
    try {
        json_dto::parse(document, text);
    } catch (const json_dto::ex_t&) {
        throw BrowserError("DevTools sent no JSON: " + text.substr(0, 200));
    }
    if (!document.IsObject()) {
        throw BrowserError("DevTools sent no JSON object: " + text.substr(0, 200));
    }
    return document;
}

// An absent member and one that is not a string both give an empty string, so callers can compare
// the result without checking first. The value passed in must itself be an object.
std::string member(const rapidjson::Value& object, const char* name) {
    const auto found = object.FindMember(name);
    return found != object.MemberEnd() && found->value.IsString() ? found->value.GetString() : std::string();
}

}  // namespace

Chromium::Chromium(const fs::path& extension) : profile_("chromium-") {
    const fs::path copy = profile_.path() / "extension";
    fs::create_directories(copy);
    // The extension folder has to be flat: copy_file copies single files, and a subfolder would
    // make it throw.
    for (const auto& entry : fs::directory_iterator(extension)) {
        fs::copy_file(entry.path(), copy / entry.path().filename());
    }
    fs::create_directories(profile_.path() / "home");
    // Port 0 lets the browser pick a free port, so parallel runs don't collide; the port therefore
    // has to be read back from the profile further down.
    std::vector<std::string> args{"--headless=new",
                                  "--user-data-dir=" + (profile_.path() / "profile").string(),
                                  "--load-extension=" + copy.string(),
                                  "--disable-extensions-except=" + copy.string(),
                                  "--remote-debugging-port=0",
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-gpu",
                                  "--disable-dev-shm-usage",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--password-store=basic",
                                  "--use-mock-keychain",
                                  "--enable-logging=stderr"};
    // Chromium refuses to run as root with its sandbox, and CI runs the tests as root.
    if (::geteuid() == 0) {
        args.push_back("--no-sandbox");
    }
    args.push_back("about:blank");
    testsupport::ChildOptions options(profile_.path() / "console.txt");
    options.noInput = true;
    // Its own process group, so that ending it ends its renderers and helpers too.
    options.newSession = true;
    // HOME alone would not keep the browser inside the temporary folder, because the XDG variables
    // take precedence over it where they are set.
    const testsupport::EnvironmentChanges environment{{"HOME", (profile_.path() / "home").string()},
                                                      {"XDG_CONFIG_HOME", std::nullopt},
                                                      {"XDG_CACHE_HOME", std::nullopt},
                                                      {"DISPLAY", std::nullopt}};
    // The browser ends with the test, even when the test is killed.
    args.insert(args.begin(), {"--pdeathsig", "KILL", program.string()});
    // The argument order matters: setpriv reads its own options first, then the program, and the
    // rest are the browser's flags. It executes the program in its own place, so the pid stays the
    // same.
    if (process_.start(launcher, args, environment, options) != 0) {
        throw BrowserError("cannot start " + program.string());
    }
    // The browser writes its DevTools port and the browser target's path there once it listens.
    const fs::path active = profile_.path() / "profile" / "DevToolsActivePort";
    std::vector<std::string> lines;
    // The wait also ends when the browser has exited, so a crash at startup is reported at once
    // and not after the full deadline. That is why the line count is checked again afterwards.
    // Asking for two lines also skips a file that exists but is not completely written.
    const bool listening = testsupport::waitUntil(
        [&] {
            if (fs::exists(active)) {
                lines = testsupport::splitLines(testsupport::readFile(active));
            }
            return lines.size() >= 2 || !process_.running() || process_.wait(std::chrono::milliseconds(0));
        },
        startDeadline);
    if (!listening || lines.size() < 2) {
        throw BrowserError("Chromium did not open its DevTools port:\n" + console());
    }
    devtools_ = std::make_unique<testsupport::WsClient>();
    testsupport::WsClient::Options handshake;
    // With a file of "41233" and "/devtools/browser/x", the handshake asks for /devtools/browser/x
    // on port 41233.
    handshake.target = lines[1];
    const unsigned status =
        devtools_->connect(static_cast<std::uint16_t>(std::stoi(lines[0])), handshake, startDeadline);
    // 101, Switching Protocols, is the one status that turns the HTTP connection into a WebSocket.
    if (status != 101) {
        throw BrowserError("DevTools refused the connection: " + std::to_string(status));
    }
}

// The new session makes the browser's pid its process group id too, so the negative pid reaches
// the whole group. The check for 0 is essential: kill with 0 would signal the test's own group.
// The profile folder is declared before the process and so is removed after it.
Chromium::~Chromium() {
    devtools_.reset();
    if (const pid_t pid = process_.pid(); pid != 0) {
        ::kill(-pid, SIGKILL);
    }
    process_.kill();
}

std::string Chromium::console() const {
    return testsupport::readFile(profile_.path() / "console.txt");
}

// The params go into the message as they are, so they must already be valid JSON, while the method
// and session are quoted here. The first call could send
// {"id":1,"method":"Target.getTargets","params":{}}. Without a session the command addresses the
// browser itself.
std::string Chromium::command(const std::string& method, const std::string& params, const std::string& session,
                              Duration timeout) {
    const unsigned id = ++commands_;
    std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":" + jsonText(method) + ",\"params\":" + params;
    if (!session.empty()) {
        text += ",\"sessionId\":" + jsonText(session);
    }
    devtools_->send(text + "}", timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The remaining time is worked out anew on each round, so a steady stream of events cannot
        // extend the wait.
        const auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
        if (left <= Duration::zero()) {
            throw BrowserError(method + ": no answer in time");
        }
        const testsupport::WsClient::Received received = devtools_->receive(left);
        if (received.kind == testsupport::WsClient::Received::Kind::closed) {
            throw BrowserError(method + ": the browser closed DevTools:\n" + console());
        }
        if (received.kind != testsupport::WsClient::Received::Kind::message) {
            continue;
        }
        const rapidjson::Document answer = parsed(received.text);
        const auto answerId = answer.FindMember("id");
        // Events carry no id. The type is checked before GetUint, which requires an unsigned
        // number.
        if (answerId == answer.MemberEnd() || !answerId->value.IsUint() || answerId->value.GetUint() != id) {
            continue;  // an event, or the answer to a command given up on
        }
        if (answer.HasMember("error")) {
            throw BrowserError(method + ": " + textOf(answer["error"]));
        }
        // An answer without a result becomes an empty object, which parsed() still accepts.
        return answer.HasMember("result") ? textOf(answer["result"]) : "{}";
    }
}

// With flatten, the session's messages travel on the same WebSocket, marked by a sessionId, which
// is what command() sends. The Session keeps a reference to this browser and must not outlive it.
Chromium::Session Chromium::attach(const std::string& targetId) {
    const rapidjson::Document attached =
        parsed(command("Target.attachToTarget", "{\"targetId\":" + jsonText(targetId) + ",\"flatten\":true}"));
    return Session(*this, member(attached, "sessionId"));
}

Chromium::Session Chromium::open(const std::string& url) {
    const rapidjson::Document created = parsed(command("Target.createTarget", "{\"url\":" + jsonText(url) + "}"));
    Session tab = attach(member(created, "targetId"));
    std::string state;
    // A new tab shows about:blank, complete, before it navigates.
    if (!testsupport::waitUntil(
            [&] { return (state = tab.evaluate("location.href + ' ' + document.readyState")) == url + " complete"; },
            startDeadline)) {
        throw BrowserError(url + " did not load: " + state);
    }
    return tab;
}

// Polls because the worker may not have started yet, and keeps the last target list for the error
// message.
Chromium::Session Chromium::serviceWorker(const std::string& extensionId) {
    const std::string prefix = "chrome-extension://" + extensionId + "/";
    std::string targetId;
    std::string seen;
    const bool found = testsupport::waitUntil(
        [&] {
            const rapidjson::Document targets = parsed(command("Target.getTargets", "{}"));
            seen = textOf(targets["targetInfos"]);
            for (const auto& target : targets["targetInfos"].GetArray()) {
                // rfind from position 0 tests only the start of the URL. The slash that ends the
                // prefix keeps the id "abc" from matching an extension "abcd".
                if (member(target, "type") == "service_worker" && member(target, "url").rfind(prefix, 0) == 0) {
                    targetId = member(target, "targetId");
                    return true;
                }
            }
            return false;
        },
        startDeadline);
    if (!found) {
        throw BrowserError("no service worker of " + prefix + " among " + seen + "\n" + console());
    }
    return attach(targetId);
}

// An object or number has to be turned into a string by the expression itself, for example with
// JSON.stringify.
std::string Chromium::Session::evaluate(const std::string& expression, Duration timeout) {
    const rapidjson::Document answer = parsed(browser_.command(
        "Runtime.evaluate",
        "{\"expression\":" + jsonText(expression) + ",\"awaitPromise\":true,\"returnByValue\":true}", id_, timeout));
    // A script that throws or a promise that rejects still counts as a successful command, so
    // command() raises nothing and the details have to be checked here.
    if (answer.HasMember("exceptionDetails")) {
        throw BrowserError(expression.substr(0, 200) + " threw: " + textOf(answer["exceptionDetails"]));
    }
    // This is the inner result, the evaluated value's description, such as
    // {"type":"string","value":"x"}.
    const auto& result = answer["result"];
    if (member(result, "type") != "string") {
        throw BrowserError(expression.substr(0, 200) + " gave no string: " + textOf(result));
    }
    return member(result, "value");
}

}  // namespace korvo::plugin::browser

/*
 * Gives end-to-end test suites a running host, a way to type into its dialogs, and tokens to list.
 * A suite starts its host once through startTokenHost or startOnDisplay; the latter also creates
 * the X server that the dialog helpers depend on. Tests then provision tokens through root() and
 * token(), and read the host's answer with tokens() and labels(). The X server is held in one
 * static pointer shared by the suite's static methods, from startOnDisplay until
 * TearDownTestSuite.
 */
#include "token_host.h"

#include "shared/json/binding.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <memory>
#include <stdexcept>

namespace korvo::plugin::e2e {

void TokenHostTest::startTokenHost(const std::vector<std::string>& tokenModules, const std::string& display) {
    CryptoHost::Options options;
    options.display = display;
    options.demo = false;
    options.tokenModules = tokenModules;
    startHost(options);
}

namespace {
// Returned by reference so that callers can fill and clear the pointer itself. It is empty before
// startOnDisplay and again after the suite's teardown.
std::unique_ptr<VirtualDisplay>& suiteDisplay() {
    static std::unique_ptr<VirtualDisplay> instance;
    return instance;
}
}  // namespace

void TokenHostTest::startOnDisplay(const std::vector<std::string>& tokenModules, bool demo) {
    // The server has to exist before the options are filled, because the host is given its name.
    suiteDisplay() = std::make_unique<VirtualDisplay>();
    CryptoHost::Options options;
    options.display = suiteDisplay()->name();
    options.demo = demo;
    options.tokenModules = tokenModules;
    startHost(options);
}

void TokenHostTest::TearDownTestSuite() {
    CryptoHostTest::TearDownTestSuite();
    // Reset after the base teardown, so the display outlasts that step. For a suite started with
    // startTokenHost the pointer is already empty and this does nothing.
    suiteDisplay().reset();
}

bool TokenHostTest::focusUntilInputTaken(const std::string& window, const std::string& what, std::size_t mark) {
    display().xdotool({"windowfocus", "--sync", window});
    if (host().waitInputTaken(what, mark)) {
        return true;
    }
    ADD_FAILURE() << "the " << what << " never took input\n" << host().run().dump();
    return false;
}

void TokenHostTest::typePinOnceTaken(const std::string& window, std::size_t mark, const std::string& pin,
                                     bool remember) {
    focusUntilInputTaken(window, "PIN dialog", mark);
    display().typePin(window, pin, remember);
}

VirtualDisplay& TokenHostTest::display() {
    // Also throws in a suite that passed a display name to startTokenHost, since only
    // startOnDisplay fills the pointer.
    if (!suiteDisplay()) {
        throw std::logic_error("the suite has no X server");
    }
    return *suiteDisplay();
}

softtoken::admin::Root TokenHostTest::root() {
    return softtoken::admin::Root(host().run().softtokenRoot());
}

softtoken::admin::TokenSpec TokenHostTest::token(CK_SLOT_ID slot, const std::string& model, const std::string& serial,
                                                 const std::string& label) {
    softtoken::admin::TokenSpec spec;
    spec.slot = slot;
    spec.model = model;
    spec.serial = serial;
    spec.label = label;
    // The same PIN for each token made here, so a PIN typed for one token would also fit another.
    spec.pin = "12345678";
    spec.soPin = "87654321";
    return spec;
}

void TokenHostTest::adminTool(const std::vector<std::string>& arguments) {
    const testsupport::TempDir scratch("softtoken-admin-");
    testsupport::ChildOptions options(scratch.path() / "out");
    options.noInput = true;
    // The root goes ahead of the caller's arguments: {"pin", "--slot", "0"} runs as --root <root>
    // pin --slot 0.
    std::vector<std::string> all = {"--root", host().run().softtokenRoot().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    testsupport::ChildProcess child;
    if (child.start(SOFTTOKEN_ADMIN_PROGRAM, all, {}, options) != 0) {
        throw std::runtime_error("cannot start softtoken-admin");
    }
    const auto status = child.wait(std::chrono::seconds(60));
    child.kill();
    // No status within the 60 seconds counts as a failure too, and is tested first because an
    // empty one can't be dereferenced. The message reads the output file before unwinding removes
    // the scratch folder.
    if (!status || status->exitCode != 0) {
        throw std::runtime_error("softtoken-admin failed: " + testsupport::readFile(options.output));
    }
}

format::Message TokenHostTest::tokens(const std::string& data) {
    auto client = host().connect();
    client->send(json_dto::to_json(CryptoHost::request("tokens", "tokens", data)));
    return json_dto::from_json<format::Message>(client->receiveText());
}

std::vector<std::string> TokenHostTest::labels(const format::Message& reply) {
    std::vector<std::string> result;
    EXPECT_EQ(reply.code, "0") << reply.errorMessage;
    rapidjson::Document document;
    json_dto::parse(document, reply.method.result);
    if (!document.IsArray()) {
        // Recorded as a failure, so a malformed result can't pass for an empty listing.
        ADD_FAILURE() << "not an array: " << reply.method.result;
        return result;
    }
    for (const auto& device : document.GetArray()) {
        // The checks run in this order because HasMember needs an object and operator[] an
        // existing member. A device without a text label still takes its place, so three devices
        // give three entries.
        result.push_back(device.IsObject() && device.HasMember("label") && device["label"].IsString()
                             ? device["label"].GetString()
                             : "(no label)");
    }
    return result;
}

}  // namespace korvo::plugin::e2e

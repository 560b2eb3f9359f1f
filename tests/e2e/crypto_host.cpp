#include "crypto_host.h"

#include "shared/config.h"
#include "shared/json/binding.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/free_port.h"
#include "testsupport/openssl_tool.h"
#include "testsupport/wait_until.h"

#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace korvo::plugin::e2e {
namespace {

namespace fs = boost::filesystem;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::readFile;

const fs::path capiProgram = fs::path(KORVO_STANDIN_BIN) / "capi-standin";
const fs::path provisionScript = fs::path(KORVO_SOURCE_DIR) / "scripts" / "provision-demo.sh";

test::HostRun::Layout capiLayout(const CryptoHost::Options& options) {
    test::HostRun::Layout layout;
    layout.capi = true;
    layout.echo = false;
    layout.tokenModules = options.tokenModules;
    layout.display = options.display;
    layout.secondEdition = options.secondEdition;
    if (options.secondEdition) {
        // The executable's name decides the data folder, the configuration's category the edition.
        layout.executable = "tavrin-host";
    }
    return layout;
}

// Runs a program with the stand-in root in its environment; its standard output, or an error with its text.
std::string runChecked(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& root,
                       const fs::path& scratch, const testsupport::EnvironmentChanges& more = {}) {
    // Both output files have fixed names, so two runs over one scratch folder must not overlap;
    // the output is read back before the next run can replace it.
    ChildOptions options(scratch / "child.out");
    // Errors go to a file of their own because callers use the output as data: the load test
    // writes it straight to a certificate file, which stray error text would spoil.
    options.errorsToOutput = false;
    options.errors = scratch / "child.err";
    options.noInput = true;
    ChildProcess child;
    testsupport::EnvironmentChanges environment = more;
    // Set after the caller's changes are copied, so this root wins over an entry of the same name
    // among them.
    environment["CAPI_STANDIN_ROOT"] = root.string();
    if (child.start(program, arguments, environment, options) != 0) {
        throw std::runtime_error("cannot start " + program.string());
    }
    const std::optional<testsupport::ExitStatus> status = child.wait(std::chrono::seconds(60));
    // No status after the wait counts as a failure just as a nonzero exit code does, and it must
    // be tested first because there is then no exit code to read.
    if (!status || status->exitCode != 0) {
        throw std::runtime_error(program.filename().string() + " failed: " + readFile(options.errors));
    }
    return readFile(options.output);
}

// The value of a "key=value" line of the identity's marker file.
std::string markerValue(const std::string& marker, const std::string& key) {
    for (const std::string& line : testsupport::splitLines(marker)) {
        // The "=" is part of the comparison, so a key does not match a longer one that begins with
        // it: "certificate" compares 12 characters and passes over "certificate-file=". The first
        // matching line wins, and a line shorter than the key just fails to match.
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
    }
    throw std::runtime_error("the demonstration identity has no " + key);
}

// The stand-in keeps store entries as DER files named by thumbprint; openssl makes PEM of them.
fs::path pemOfStoreEntry(const fs::path& root, const std::string& store, const std::string& thumbprint,
                         const fs::path& target) {
    const fs::path der = root / "stores" / store / (thumbprint + ".cer");
    const testsupport::OpensslRun run =
        testsupport::runOpenssl({"x509", "-inform", "DER", "-in", der.string(), "-out", target.string()});
    if (run.exitCode != 0) {
        throw std::runtime_error("cannot convert " + der.string() + ": " + run.output);
    }
    return target;
}

// The user configuration of a host of that edition on that port, with the origins setting of the "ws" module when
// one is given.
std::string userConfig(std::uint16_t port, bool secondEdition, const std::string& origins) {
    const std::string text = test::HostRun::userConfig(port, secondEdition);
    // Without origins the generated text is returned as it is, with no pass through the parser.
    if (origins.empty()) {
        return text;
    }
    auto config = json_dto::from_json<format::Config>(text);
    format::Config key;
    key.format.type = "ws";
    auto found = config.dependencies.find(key);
    if (found == config.dependencies.end()) {
        throw std::runtime_error("the user configuration has no \"ws\" dependency");
    }
    // The entry is altered as a copy and put back. The copy has to be taken before erase()
    // invalidates the iterator, and the old entry has to go before the insertion so that it cannot
    // stand in the way of the altered one.
    format::Config ws = *found;
    format::Config::Meta allowed;
    allowed.format.type = "ws";
    allowed.format.category = "protocol.origins";
    allowed.data = origins;
    ws.meta.insert(allowed);
    config.dependencies.erase(found);
    config.dependencies.insert(ws);
    return json_dto::to_json(config);
}

}  // namespace

// These are arguments only: the caller puts the command word, such as "container.info", in front
// of them.
std::vector<std::string> DemoIdentity::containerWords() const {
    return {"type=" + std::to_string(type), "provider=" + provider, "name=" + container};
}

CryptoHost::CryptoHost() : CryptoHost(Options()) {}

CryptoHost::CryptoHost(const Options& options) : run_(capiLayout(options)) {
    // Needed before provisioning, since runChecked() puts the child's output files here.
    fs::create_directories(work());
    // The token engine, as in the staged host: CAdES-T digests the time stamp with it.
    fs::copy_file(KORVO_RTENGINE, run_.bin() / fs::path(KORVO_RTENGINE).filename(),
                  fs::copy_option::overwrite_if_exists);
    // Without the demonstration both identities keep their default values, even when token modules
    // are given.
    if (options.demo) {
        provision(!options.tokenModules.empty());
    }
    // Chosen once and written into the configuration, so a later stop() and start() come back on
    // the same port.
    port_ = testsupport::freePort();
    run_.writeUserConfig(userConfig(port_, options.secondEdition, options.origins));
    start();
}

void CryptoHost::stop() {
    // The connection is closed before its host goes away. Until start() makes a new one there is
    // no client, so client() and call() must not be used in between.
    client_.reset();
    run_.stop();
}

void CryptoHost::start() {
    run_.start({"-P", "ws"});
    const std::chrono::seconds patience(60);
    if (!run_.waitListening(port_, patience)) {
        throw std::runtime_error("the host does not listen: " + run_.startFailure(port_, patience));
    }
    client_ = connect();
}

CryptoHost::~CryptoHost() {
    client_.reset();
    // After an explicit stop() this is a second call, so stopping the run has to bear repetition.
    run_.stop();
}

fs::path CryptoHost::work() const {
    return run_.root() / "work";
}

// Runs the script first, then fills the identities from the marker files it leaves. A missing key
// or a type that is not a number throws, which ends the construction of the host.
void CryptoHost::provision(bool token) {
    std::vector<std::string> arguments = {provisionScript.string(), "--program=" + capiProgram.string()};
    // A host without token modules gets no token; the script never reaches the user's own soft token root.
    arguments.push_back(token ? "--softtoken-admin=" KORVO_SOFTTOKEN_ADMIN : "--no-token");
    runChecked("/bin/bash", arguments, run_.capiRoot(), work(), {{"SOFTTOKEN_DIR", run_.softtokenRoot().string()}});
    const std::string marker = readFile(run_.capiRoot() / "demo-identity");
    demo_.container = markerValue(marker, "container");
    demo_.provider = markerValue(marker, "provider");
    demo_.type = std::stoi(markerValue(marker, "type"));
    demo_.thumbprint = markerValue(marker, "certificate");
    demo_.authorityThumbprint = markerValue(marker, "authority-certificate");
    demo_.certificate = pemOfStoreEntry(run_.capiRoot(), "my", demo_.thumbprint, work() / "demo.pem");
    demo_.authorityCertificate =
        pemOfStoreEntry(run_.capiRoot(), "root", demo_.authorityThumbprint, work() / "demo-authority.pem");
    if (token) {
        const std::string tokenMarker = readFile(run_.softtokenRoot() / "demo-token");
        // Two marker lines joined by a blank make the device id, as in "Rutoken ECP DEMO0001".
        demoToken_.provider = markerValue(tokenMarker, "model") + " " + markerValue(tokenMarker, "serial");
        demoToken_.container = markerValue(tokenMarker, "container");
        demoToken_.thumbprint = markerValue(tokenMarker, "certificate");
        // The marker names a certificate file directly, so nothing is converted here, unlike the
        // store entries above.
        demoToken_.certificate = markerValue(tokenMarker, "certificate-file");
        // The default the README states: the script was run without KORVO_DEMO_TOKEN_PIN.
        demoToken_.pin = "12345678";
    }
}

std::size_t CryptoHost::inputTaken(const std::string& what) const {
    return run_.messages("ui: " + what + " takes input").size();
}

bool CryptoHost::waitInputTaken(const std::string& what, std::size_t mark, std::chrono::milliseconds deadline) const {
    // The comparison is strict: with a mark of 2 read before the request, the wait ends once the
    // count reaches 3. A mark read after the dialog has begun to take input would already include
    // it, and the wait would run to its deadline.
    return testsupport::waitUntil([&] { return inputTaken(what) > mark; }, deadline);
}

std::vector<std::string> CryptoHost::sanitizerReports() const {
    std::vector<std::string> reports;
    for (const std::string& line : run_.consoleLines()) {
        // UndefinedBehaviorSanitizer's messages say "runtime error:" and need not contain the word
        // "Sanitizer", hence the second test.
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos) {
            reports.push_back(line);
        }
    }
    return reports;
}

std::string CryptoHost::sanitizerText() const {
    std::string text;
    for (const std::string& line : run_.consoleLines()) {
        // Stack frames are indented by four blanks before "#0", "#1" and so on; rfind() from
        // position 0 tests only the start of the line.
        const bool frame = line.rfind("    #", 0) == 0;
        // Keeps the indented headings that say which thread did what, such as "  Write of size 8
        // at ... by thread T1:", without which the frames lose their meaning.
        const bool heading = line.rfind("  ", 0) == 0 && line.find(" by ") != std::string::npos;
        if (frame || heading || line.find("Sanitizer") != std::string::npos) {
            text += line + "\n";
        }
    }
    return text;
}

std::unique_ptr<testsupport::WsClient> CryptoHost::connect() const {
    auto client = std::make_unique<testsupport::WsClient>();
    // A host busy with other connections under a sanitizer may take a while to answer the upgrade.
    const unsigned status = client->connect(port_, testsupport::WsClient::Options(), std::chrono::seconds(60));
    // 101 is HTTP's "Switching Protocols", the one answer that completes a WebSocket upgrade.
    if (status != 101) {
        throw std::runtime_error("the host refused the upgrade: " + std::to_string(status));
    }
    return client;
}

// Sends one request and takes the next text on the connection as its reply, so calls must not
// overlap or come from several threads. The timeout applies to sending and receiving separately.
// An error code in the reply is returned for the caller to check; only a foreign id throws.
format::Message CryptoHost::call(const std::string& method, const std::string& data,
                                 testsupport::WsClient::Duration timeout) {
    // The counter runs across all methods and is not reset by a restart: "hash" followed by "sign"
    // gives "hash-1" and "sign-2".
    const std::string id = method + "-" + std::to_string(++calls_);
    client_->send(json_dto::to_json(request(id, method, data)), timeout);
    auto reply = json_dto::from_json<format::Message>(client_->receiveText(timeout));
    if (reply.id != id) {
        throw std::runtime_error("a reply to " + reply.id + " came for " + id);
    }
    return reply;
}

format::Message CryptoHost::request(const std::string& id, const std::string& method, const std::string& data) {
    format::Message message;
    message.id = id;
    message.module.type = "crypto";
    message.module.version = "1.0.0.0";
    message.method.type = method;
    message.method.data = data;
    message.meta.format.type = "message";
    message.meta.format.version = "1.0.0.0";
    return message;
}

std::string CryptoHost::capi(const std::vector<std::string>& arguments, const std::string& input) const {
    std::vector<std::string> all;
    // An empty input adds no option at all, so an empty input file cannot be passed this way. A
    // given one gets a fresh random name and goes before the other arguments.
    if (!input.empty()) {
        const fs::path file = fs::unique_path(work() / "capi-input-%%%%%%%%");
        testsupport::writeFile(file, input);
        all.push_back("--input=" + file.string());
    }
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runChecked(capiProgram, all, run_.capiRoot(), work());
}

std::unique_ptr<CryptoHost> CryptoHostTest::host_;
std::string CryptoHostTest::startError_;

void CryptoHostTest::SetUpTestSuite() {
    startHost(CryptoHost::Options());
}

void CryptoHostTest::startHost(const CryptoHost::Options& options) {
    try {
        host_ = std::make_unique<CryptoHost>(options);
    } catch (const std::exception& e) {
        // The pointer stays null when construction throws; the text is kept because SetUp()
        // reports it later, in the tests themselves.
        startError_ = e.what();
    }
}

void CryptoHostTest::SetUp() {
    // A fatal failure in SetUp() makes GoogleTest skip the test's body, which keeps host() from
    // dereferencing a null pointer there. Code in a suite's own set-up has no such guard and must
    // ask hostStarted() first.
    ASSERT_TRUE(host_) << "the host did not start: " << startError_;
}

void CryptoHostTest::TearDownTestSuite() {
    // The pointer is shared by all fixtures derived from this class, so it is emptied here, or a
    // later suite whose start fails would go on with this suite's host.
    host_.reset();
}

CryptoHost& CryptoHostTest::host() {
    return *host_;
}

}  // namespace korvo::plugin::e2e

#pragma once

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/ws_client.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <memory>
#include <string>

// Debian's Chromium, headless, with one unpacked extension, driven over its DevTools protocol on a loopback port.
namespace korvo::plugin::browser {

// Thrown when the browser does not start, a DevTools command fails or a deadline passes.
class BrowserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Chromium {
public:
    using Duration = std::chrono::milliseconds;

    // Starts the browser with a fresh profile and the extension of that folder, and connects to it; throws
    // BrowserError, with the browser's console, when it does not come up in time.
    explicit Chromium(const boost::filesystem::path& extension);
    // Ends the browser and every process it started.
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // A DevTools session of one target (a tab or a service worker).
    class Session {
    public:
        // Evaluates the expression there, waiting for the promise it gives; its value, which must be a string.
        // A thrown error or a value of another type is a BrowserError.
        std::string evaluate(const std::string& expression, Duration timeout = std::chrono::seconds(120));

    private:
        friend class Chromium;
        Session(Chromium& browser, std::string id) : browser_(browser), id_(std::move(id)) {}
        Chromium& browser_;
        std::string id_;
    };

    // A new tab with the URL, once its document has loaded.
    Session open(const std::string& url);
    // The service worker of the extension with that id, once it runs.
    Session serviceWorker(const std::string& extensionId);

    // What the browser wrote to its console, for failure messages.
    std::string console() const;

private:
    // Sends a command (params: a JSON object's text) and waits for its answer; its "result" as JSON text.
    std::string command(const std::string& method, const std::string& params, const std::string& session = {},
                        Duration timeout = std::chrono::seconds(30));
    Session attach(const std::string& targetId);

    testsupport::TempDir profile_;
    testsupport::ChildProcess process_;
    std::unique_ptr<testsupport::WsClient> devtools_;
    unsigned commands_ = 0;
};

}  // namespace korvo::plugin::browser

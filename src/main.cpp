// The host program: started by launchd through its launch agent or by the browser, it either answers a maintenance
// option or starts the session with its modules and serves requests.
#include "command_line.h"
#include "environment_reset.h"
#include "logger.h"
#include "startup.h"
#include "system_tray.h"

#include "shared/config.h"
#include "shared/path_registry.h"
#include "shared/platform.h"
#include "shared/user_agent.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/log/trivial.hpp>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>

#include <memory>
#include <sstream>

namespace {

using namespace korvo::plugin;

// 10 MiB per log file; with the 50 files kept below, the collected logs come to about 500 MiB.
constexpr unsigned long rotationSize = 10485760;
constexpr unsigned int maxLogFiles = 50;

// One set of option objects serves both registration and lookup, so the names asked for are the
// names parsed. Options with a third argument take a value; the others are plain flags.
struct Options {
    QCommandLineOption config{{"c", "config"}, "Configure application runtime environment", "file"};
    QCommandLineOption parentWindow{{"p", "parent-window"}, "Set communication with chrome extension", "number"};
    QCommandLineOption protocol{{"P", "protocol"}, "Set communication protocol", "string"};
    QCommandLineOption request{{"r", "request"}, "Get request from local file", "file"};
    QCommandLineOption agent{{"a", "agent"}, "Print agent info and exit"};
    QCommandLineOption algorithms{{"A", "algorithms"}, "Print algorithms for provider"};
};

void addOptions(QCommandLineParser& parser, const Options& options) {
    parser.setApplicationDescription("Application options");
    parser.addHelpOption();
    parser.addVersionOption();
    // This affects the help text only; the parser accepts positional arguments without it.
    parser.addPositionalArgument("browser-positional-args", "Positional arguments from browser", "");
    for (const QCommandLineOption* option : {&options.config, &options.parentWindow, &options.protocol,
                                             &options.request, &options.agent, &options.algorithms}) {
        parser.addOption(*option);
    }
}

// Picks the config source by precedence: parent window, request, algorithms, then positional
// arguments. An empty result tells runHost that there is no session to start.
boost::shared_ptr<format::Config> selectConfig(const QCommandLineParser& parser, const Options& options) {
    boost::shared_ptr<format::Config> config;
    if (parser.isSet(options.parentWindow)) {
        config = tools::handleParentWindowOption(parser.value(options.parentWindow));
        addProtocolMeta(config, "nmh");
    } else if (parser.isSet(options.request)) {
        config = tools::handleRequestOption(parser.value(options.request));
    } else if (parser.isSet(options.algorithms)) {
        config = tools::handleRequestOption(parser.value(options.algorithms));
    } else if (!parser.positionalArguments().isEmpty()) {
        config = tools::handlePositionalArguments(parser.positionalArguments());
        addProtocolMeta(config, "nmh");
    }
    // Comes after the choice above and applies to whichever config it made. With both -p and -P,
    // addProtocolMeta runs twice, first with "nmh" and then with the given protocol.
    if (parser.isSet(options.protocol)) {
        if (!config) {
            // Given the protocol option alone, no branch above ran, so the config is made here.
            config = tools::handleParentWindowOption(parser.value(options.parentWindow));
        }
        addProtocolMeta(config, parser.value(options.protocol).toUtf8().toStdString());
    }
    return config;
}

// Handles the maintenance options before a session is considered: agent wins over config, and
// either one returns without entering the event loop.
int runHost(int argc, char** argv) {
    // Each document a signing dialog shows keeps a descriptor while it is shown.
    platform::raiseOpenFileLimit();
    platform::prepareGuiPlatform();
    QApplication application(argc, argv);
    // Needs the application to exist already: the logger attaches its flush timer and its notifier
    // for stop signals to it, and skips both when there is none.
    logger::initialize(PathRegistry::logDir(), rotationSize, maxLogFiles, boost::log::trivial::info, true);

    QCommandLineParser parser;
    const Options options;
    addOptions(parser, options);
    BOOST_LOG_TRIVIAL(info) << "core: " << QCoreApplication::arguments().join(' ').toUtf8().toStdString();
    // Ends the process itself for help, version or an unknown option, so the arguments are logged
    // before it.
    parser.process(application);

    // The text goes out as a log record, at the info level that the logger was set up with.
    if (parser.isSet(options.agent)) {
        std::ostringstream agent;
        agent << UserAgent();
        BOOST_LOG_TRIVIAL(info) << "user agent: " << agent.str();
        return 0;
    }
    if (parser.isSet(options.config)) {
        // File systems here are case-sensitive: the path is used as given.
        const boost::filesystem::path file(parser.value(options.config).toUtf8().toStdString());
        tools::configureRuntimeEnvironment(file);
        return 0;
    }
    if (const auto config = selectConfig(parser, options)) {
        // The lambda turns the result of showSystemTray into the base-class pointer that run
        // expects; run calls it once the session is initialized.
        return run(application, config,
                   [](const Session& session) -> std::unique_ptr<QSystemTrayIcon> { return showSystemTray(session); });
    }
    // Reached when no option or positional argument produced a config.
    loadLaunchAgent();
    return 0;
}

}  // namespace

// Turns whatever escapes runHost into exit code 1. The application is already destroyed by then,
// but the logging core is process-wide and still takes the record. The diagnostic call works on
// the exception being handled, so it must stay inside the catch block.
int main(int argc, char** argv) {
    try {
        return runHost(argc, argv);
    } catch (...) {
        BOOST_LOG_TRIVIAL(error) << "exception: " << boost::current_exception_diagnostic_information(true);
        return 1;
    }
}

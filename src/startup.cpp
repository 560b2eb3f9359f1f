/*
 * Carries a session from its config to the exit code. run prepares the Qt application, the session
 * and an optional tray icon, hands coreJob to a worker and enters the event loop. coreJob reads
 * the command line again: a request file or an algorithms query becomes one message that is
 * answered and logged, otherwise the session's protocol runs. When the job is finished its handler
 * quits the loop, and run then releases what it made in a fixed order.
 */
#include "startup.h"

#include "config_normalizer.h"
#include "session/message_handler.h"
#include "session/session.h"
#include "shared/config.h"
#include "shared/json/binding.h"
#include "shared/message.h"
#include "shared/modules/protocol.h"
#include "shared/path_registry.h"
#include "shared/platform.h"
#include "shared/worker.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFontDatabase>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTranslator>

#include <memory>
#include <sstream>
#include <thread>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

constexpr const char* fonts[] = {":/font/Segoe UI.ttf",       ":/font/RobotoMono-Regular.ttf",
                                 ":/font/roboto-regular.ttf", ":/font/Roboto-Bold.woff2",
                                 ":/font/Lato-Regular.ttf",   ":/font/Lato-Bold.ttf"};

// Logged by run and again by coreJob, so the log shows which thread each of them is on.
std::string threadId() {
    std::ostringstream out;
    out << std::this_thread::get_id();
    return out.str();
}

// The value of the one option when the arguments hold that option and nothing else unknown to it.
bool parseOnly(const QStringList& arguments, const QCommandLineOption& option, QString& value) {
    // The parser knows this one option, so anything like "-r a.json -P x" fails on the unknown -P.
    // parse reports that by its result, where process would end the program.
    QCommandLineParser parser;
    parser.addOption(option);
    // isSet is needed as well, because arguments without options parse successfully. On failure
    // the caller's value is left as it was.
    if (!parser.parse(arguments) || !parser.isSet(option)) {
        return false;
    }
    value = parser.value(option);
    return true;
}

// Returns the translator even when loading fails; the failure is logged and texts stay
// untranslated. The application does not own an installed translator, so the caller must keep it
// for as long as translations are needed.
std::unique_ptr<QTranslator> installTranslator(QApplication& application) {
    auto translator = std::make_unique<QTranslator>();
    const fs::path file = PathRegistry::thisDir() / "localization.qm";
    if (translator->load(QString::fromStdString(file.string()), QString(), QString(), QString())) {
        if (!application.installTranslator(translator.get())) {
            BOOST_LOG_TRIVIAL(warning) << "translator: install failed";
        }
    } else {
        BOOST_LOG_TRIVIAL(warning) << "translator: load failed";
    }
    return translator;
}

// Uses a new handler per message. The state it reports is dropped, and callers must expect an
// empty reply.
MessageHandler::MessagePtr handle(const boost::shared_ptr<Session>& session,
                                  const MessageHandler::MessagePtr& message) {
    MessageHandler handler(session);
    MessageHandler::State state = MessageHandler::State::none;
    return handler.handle(message, &state);
}

// Tries the single request, then the algorithms query, then the protocol. The first two return
// even without a reply, so a one-time call does not go on to run the protocol.
void coreJob(const boost::shared_ptr<Session>& session, const QStringList& arguments) {
    if (const auto request = singleShot(arguments)) {
        if (const auto reply = handle(session, request)) {
            BOOST_LOG_TRIVIAL(info) << "core: singleshot " << json_dto::to_json(*reply);
        }
        return;
    }
    if (const auto request = algorithms(arguments)) {
        if (const auto reply = handle(session, request)) {
            // An error does not end the branch: with an error and an empty result, the warning is
            // followed by "no algorithms found".
            if (!reply->error.empty()) {
                BOOST_LOG_TRIVIAL(warning) << "core: algorithms failed: " << reply->code << " " << reply->error;
            }
            BOOST_LOG_TRIVIAL(info) << "core: algorithms "
                                    << (reply->method.result.empty() ? std::string("no algorithms found")
                                                                     : reply->method.result);
        }
        return;
    }
    // Without a protocol the job simply ends, which leads to the finish handler.
    if (module::IProtocol* protocol = session->protocol()) {
        BOOST_LOG_TRIVIAL(info) << "protocol: thread " << threadId();
        protocol->run();
    }
}

// Rethrows the stored exception to get at its type, so the pointer must not be empty. Exceptions
// not derived from std::exception are absorbed without a log line.
void onCoreJobFailed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "failed, reason: " << e.what();
    } catch (...) {
    }
}

// This is what makes exec return in run, since closing the last window does not.
void onCoreJobFinished() {
    BOOST_LOG_TRIVIAL(info) << "core: finish";
    QCoreApplication::quit();
}

}  // namespace

// Empty means that the option was not given in the form parseOnly accepts. A missing or unreadable
// file still gives a message, with its error set, so coreJob passes it to the handler and does not
// fall through to the protocol.
boost::shared_ptr<format::Message> singleShot(const QStringList& arguments) {
    QString value;
    // The names must match those of the main program's options, or a session started for a request
    // would not find it here.
    if (!parseOnly(arguments, QCommandLineOption({"r", "request"}, "Get request from local file", "file"), value)) {
        return nullptr;
    }
    auto message = boost::make_shared<format::Message>();
    try {
        const fs::path path(value.toUtf8().toStdString());
        BOOST_LOG_TRIVIAL(info) << "core: process singleshot from " << path;
        if (!fs::exists(path)) {
            message->error = "request not exists";
            return message;
        }
        json_dto::from_file(path.string(), *message);
    } catch (const std::exception& e) {
        message->error = e.what();
    }
    return message;
}

// Builds by hand the message that a request file would otherwise supply, with the option's value
// as method data, so both kinds take the same way through the handler. Empty means that the option
// was not given on its own.
boost::shared_ptr<format::Message> algorithms(const QStringList& arguments) {
    QString value;
    if (!parseOnly(arguments, QCommandLineOption({"A", "algorithms"}, "Print algorithms for provider", "provider name"),
                   value)) {
        return nullptr;
    }
    auto message = boost::make_shared<format::Message>();
    try {
        const std::string provider = value.toUtf8().toStdString();
        BOOST_LOG_TRIVIAL(info) << "core: process algorithms from " << provider;
        message->id = "id";
        message->module.type = "crypto";
        message->method.type = "algorithms";
        message->method.data = provider;
    } catch (const std::exception& e) {
        message->error = e.what();
    }
    return message;
}

// Blocks until the event loop ends and returns its code. The config must not be empty, as it is
// dereferenced without a check.
int run(QApplication& application, const boost::shared_ptr<format::Config>& config, const TrayFactory& makeTray) {
    // Otherwise closing a dialog could end the program while the core job is still at work.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName("pelmaro");
    QCoreApplication::setApplicationName("plugin");
    platform::setLocaleCodec("CP1251");
    QThreadPool::globalInstance()->setMaxThreadCount(Session::threadCountHint());
    // From here on relative paths start at the program's own directory, including a request path
    // that singleShot opens later.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    BOOST_LOG_TRIVIAL(info) << "core: start, category: " << config->format.category
                            << ", version: " << config->format.version << ", process: " << Session::pid()
                            << ", thread: " << threadId();
    for (const char* font : fonts) {
        // The result is not examined: a font that cannot be loaded is passed over.
        QFontDatabase::addApplicationFont(font);
    }
    // Installed before the session and tray are set up, so that texts they translate from then on
    // can find it.
    std::unique_ptr<QTranslator> translator = installTranslator(application);

    boost::shared_ptr<Session> session = Session::instance();
    {
        // Must come before init, which hands the config to the session.
        ConfigNormalizer normalizer(*config);
        normalizer.apply();
    }
    session->init(config);

    std::unique_ptr<QSystemTrayIcon> tray;
    // Both an empty factory and an empty result mean running without a tray icon.
    if (makeTray) {
        tray = makeTray(*session);
        if (tray) {
            QObject::connect(&application, &QCoreApplication::aboutToQuit, tray.get(), &QSystemTrayIcon::hide);
        }
    }

    const QStringList arguments = QCoreApplication::arguments();
    // The arguments are copied but the session is captured by reference to a local variable, so
    // the job must be over before run resets it.
    auto* worker = new Worker<void>(&application, [&session, arguments] { coreJob(session, arguments); });
    // Both handlers are set before start, since a short job could finish at once.
    worker->setErrorHandler(&onCoreJobFailed);
    worker->setFinallyHandler(&onCoreJobFinished);
    worker->start();

    const int code = QApplication::exec();
    // Released in reverse order of creation: the tray was made from the session, and the
    // translator outlasts both. The session's reset gives up this function's reference.
    tray.reset();
    session.reset();
    translator.reset();
    return code;
}

}  // namespace korvo::plugin

#include "logger.h"

#include "line_sink.h"
#include "log_line.h"
#include "signal_end.h"

#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace korvo::plugin::logger {
namespace {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;
namespace attrs = boost::log::attributes;

constexpr char fileNamePattern[] = "%Y-%m-%d_%H%M%S.log";
// Info lines that no warning has brought to the file yet, and lines held longer, get there within this time.
constexpr int flushIntervalMs = 1000;

// The file sink of the last set-up, for the flushes of the timer and of the end: they take the sink's own lock
// only, not the logging core's.
boost::weak_ptr<LineSink>& fileSink() {
    static boost::weak_ptr<LineSink> sink;
    return sink;
}

void flushFile() noexcept {
    try {
        if (const boost::shared_ptr<LineSink> sink = fileSink().lock()) {
            sink->flush();
        }
    } catch (...) {
        // Nothing is left to report a failed flush to.
    }
}

// How long the handler of a fault waits for the sink's locks, which the code it cut off may hold.
constexpr std::chrono::milliseconds signalPatience{200};

// A flush that waits for the sink's locks no longer than `patience`.
void flushFileWithin(std::chrono::milliseconds patience) noexcept {
    if (const boost::shared_ptr<LineSink> sink = fileSink().lock()) {
        sink->flushWithin(patience);
    }
}

void flushInSignalHandler() noexcept {
    flushFileWithin(signalPatience);
}

void flushAtExit() {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) {
        std::atexit([] { flushFile(); });
    }
}

// How long a tick of the flush timer waits for the sink's locks: another thread's write may hold them for as long
// as a console nobody reads takes, and the timer runs on the thread of the tray and every dialog. A tick that finds
// them taken leaves the lines to the writer and the file to the next tick.
constexpr std::chrono::milliseconds tickPatience{20};

// Lines of a quiet host reach the file within the interval, on the thread of the application's event loop.
void flushPeriodically() {
    static QPointer<QTimer> timer;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || timer) {
        return;
    }
    timer = new QTimer(application);
    QObject::connect(timer, &QTimer::timeout, [] { flushFileWithin(tickPatience); });
    timer->start(flushIntervalMs);
}
constexpr mode_t privateMode = 0600;

// The line counter, the time stamp, the process and the thread of every record, under Boost's own names; a set-up
// made before (Boost's common attributes among them) is replaced.
void addAttributes() {
    const auto core = logging::core::get();
    logging::attribute_set attributes = core->get_global_attributes();
    attributes["LineID"] = attrs::counter<unsigned int>(1);
    attributes["TimeStamp"] = LocalClock();
    attributes["ProcessID"] = attrs::current_process_id();
    attributes["ThreadID"] = attrs::current_thread_id();
    core->set_global_attributes(attributes);
}

// Qt's own messages (its plug-in loader, style sheet parser, platform plug-ins) reach the same sinks as ours.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const std::string text = "qt: " + message.toUtf8().toStdString();
    switch (type) {
        case QtDebugMsg:
            BOOST_LOG_TRIVIAL(debug) << text;
            break;
        case QtInfoMsg:
            BOOST_LOG_TRIVIAL(info) << text;
            break;
        case QtWarningMsg:
            BOOST_LOG_TRIVIAL(warning) << text;
            break;
        case QtCriticalMsg:
            BOOST_LOG_TRIVIAL(error) << text;
            break;
        case QtFatalMsg:
            // Qt aborts once this returns: the record must be on disk by then.
            BOOST_LOG_TRIVIAL(fatal) << text;
            logging::core::get()->flush();
            break;
    }
}

}  // namespace

void initialize(const boost::filesystem::path& folder, unsigned long rotationSize, unsigned int maxFiles,
                logging::trivial::severity_level level, bool console) {
    const auto core = logging::core::get();
    core->remove_all_sinks();
    addAttributes();

    auto backend = boost::make_shared<LineSink::FileBackend>(
        keywords::file_name = (folder / fileNamePattern).string(), keywords::rotation_size = rotationSize,
        keywords::open_mode = std::ios_base::out | std::ios_base::app, keywords::auto_flush = false);
    backend->set_file_collector(sinks::file::make_collector(
        keywords::target = folder, keywords::max_size = std::numeric_limits<std::uintmax_t>::max(),
        keywords::min_free_space = 0, keywords::max_files = maxFiles));
    // Log files are the user's alone, whatever the umask: each is closed to others as soon as it is opened.
    sinks::text_file_backend* const files = backend.get();
    backend->set_open_handler([files](std::ostream&) { ::chmod(files->get_current_file_name().c_str(), privateMode); });
    backend->scan_for_files();
    auto sink = boost::make_shared<LineSink>(level, console ? &std::clog : nullptr, backend);
    core->add_sink(sink);
    // A log call never throws: what the sink does not catch itself (an attribute's value, a filter) is dropped.
    core->set_exception_handler(logging::make_exception_suppressor());
    fileSink() = sink;
    flushAtExit();
    endOnSignals(&flushInSignalHandler, &flushFile);
    flushPeriodically();
    qInstallMessageHandler(&logQtMessage);
}

}  // namespace korvo::plugin::logger

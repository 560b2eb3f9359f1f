#include "logger.h"

#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

#include <iostream>
#include <limits>

namespace korvo::plugin::logger {
namespace {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;
namespace expr = boost::log::expressions;

constexpr char consoleFormat[] = "%TimeStamp% {%ThreadID%} <%Severity%>: %Message%";
constexpr char fileFormat[] = "[%TimeStamp%] {%ThreadID%}: %Message%";
constexpr char fileNamePattern[] = "%Y-%m-%d_%H%M%S.log";
constexpr mode_t privateMode = 0600;

// "%Severity%" in a format text names the trivial level ("info", "warning", ...).
void registerSeverity() {
    static const bool registered = [] {
        logging::register_simple_formatter_factory<logging::trivial::severity_level, char>("Severity");
        return true;
    }();
    (void)registered;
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
    registerSeverity();
    const auto core = logging::core::get();
    core->remove_all_sinks();
    logging::add_common_attributes();

    if (console) {
        using ConsoleSink = sinks::synchronous_sink<sinks::text_ostream_backend>;
        auto backend = boost::make_shared<sinks::text_ostream_backend>();
        backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
        backend->auto_flush(true);
        auto sink = boost::make_shared<ConsoleSink>(backend);
        sink->set_formatter(logging::parse_formatter(consoleFormat));
        sink->set_filter(logging::trivial::severity >= level);
        core->add_sink(sink);
    }

    using FileSink = sinks::synchronous_sink<sinks::text_file_backend>;
    auto backend = boost::make_shared<sinks::text_file_backend>(
        keywords::file_name = (folder / fileNamePattern).string(), keywords::rotation_size = rotationSize,
        keywords::open_mode = std::ios_base::out | std::ios_base::app, keywords::auto_flush = true);
    backend->set_file_collector(sinks::file::make_collector(
        keywords::target = folder, keywords::max_size = std::numeric_limits<std::uintmax_t>::max(),
        keywords::min_free_space = 0, keywords::max_files = maxFiles));
    // Log files are the user's alone, whatever the umask: each is closed to others as soon as it is opened.
    sinks::text_file_backend* const files = backend.get();
    backend->set_open_handler([files](std::ostream&) { ::chmod(files->get_current_file_name().c_str(), privateMode); });
    auto sink = boost::make_shared<FileSink>(backend);
    sink->set_formatter(logging::parse_formatter(fileFormat));
    sink->set_filter(logging::trivial::severity >= level);
    core->add_sink(sink);
    backend->scan_for_files();
    qInstallMessageHandler(&logQtMessage);
}

}  // namespace korvo::plugin::logger

// Runs session operations in a fresh process, so that a test can choose the executable's place (and so the modules
// and resources folders), HOME and PATH: the session and the path registry live once per process.
//
// Every log record is printed at once as "log\t<severity>\t<text>". Arguments, read in order:
//   gui                         creates a QApplication (else a QCoreApplication)
//   init <config file>          Session::instance()->init() with the JSON configuration of the file
//   style <path> <content>      init() with a style record ("-" as the path: a null record, a reset)
//   report                      prints "protocol\t<type>" ("null" when none), "protocols", "handlers", "configs"
//                               (sorted types, joined by ","), and "stylesheet\t<the application's style sheet>"
//   hint                        prints "hint\t<threadCountHint()>" twice
//   terminate                   Session::instance()->terminate()
// A failing step prints "error\t<what>" (the first line of it) and the probe goes on with the next one.
#include "process/exception.h"
#include "session/session.h"
#include "shared/config.h"
#include "shared/file_info.h"
#include "shared/modules/handler.h"
#include "shared/modules/protocol.h"
#include "shared/platform.h"
#include "testsupport/probe_output.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The probe ends through exit() or a signal with its modules loaded; leak reports would only hide its answers.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

using korvo::plugin::Session;
using korvo::plugin::testsupport::printLine;

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string join(const std::set<std::string>& items) {
    std::string result;
    for (const std::string& item : items) {
        result += (result.empty() ? "" : ",") + item;
    }
    return result;
}

void report() {
    const auto session = Session::instance();
    const auto* protocol = session->protocol();
    printLine("protocol\t" + (protocol != nullptr ? protocol->type() : std::string("null")));
    std::set<std::string> types;
    for (const auto* item : session->protocols()) {
        types.insert(item->type());
    }
    printLine("protocols\t" + join(types));
    types.clear();
    for (const auto* item : session->handlers()) {
        types.insert(item->type());
    }
    printLine("handlers\t" + join(types));
    types.clear();
    for (const auto& config : session->configs()) {
        types.insert(config->format.type);
    }
    printLine("configs\t" + join(types));
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        printLine("stylesheet\t" + application->styleSheet().toStdString());
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    korvo::plugin::testsupport::printLogRecords();
    std::vector<std::string> args(argv + 1, argv + argc);
    int qtArgc = 1;
    std::unique_ptr<QCoreApplication> application;
    if (!args.empty() && args.front() == "gui") {
        application = std::make_unique<QApplication>(qtArgc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(qtArgc, argv);
    }
    // As the host does at start-up.
    korvo::plugin::platform::setLocaleCodec("CP1251");
    for (std::size_t i = 0; i < args.size(); ++i) {
        try {
            if (args[i] == "init" && i + 1 < args.size()) {
                std::ifstream in(args[++i], std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                Session::instance()->init(boost::make_shared<korvo::plugin::format::Config>(
                    korvo::plugin::json_dto::from_json<korvo::plugin::format::Config>(text)));
            } else if (args[i] == "style" && i + 2 < args.size()) {
                const std::string path = args[++i];
                const std::string content = args[++i];
                Session::instance()->init(path == "-" ? boost::shared_ptr<korvo::plugin::FileInfo>()
                                                      : boost::make_shared<korvo::plugin::FileInfo>(content, path));
            } else if (args[i] == "report") {
                report();
            } else if (args[i] == "hint") {
                printLine("hint\t" + std::to_string(Session::threadCountHint()));
                printLine("hint\t" + std::to_string(Session::threadCountHint()));
            } else if (args[i] == "terminate") {
                Session::instance()->terminate();
            }
        } catch (const korvo::plugin::exception::Exception& e) {
            printLine("error\t" + std::to_string(e.code().value()) + " " + e.composed());
        } catch (const std::exception& e) {
            printLine("error\t" + firstLine(e.what()));
        }
    }
    return 0;
}

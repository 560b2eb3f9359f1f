// Runs the tray of a started host in a fresh process, so that a test can choose the session's configuration (the
// session keeps its protocol once per process) and let "Exit" end the process.
//
// Arguments, read in order:
//   init <config file>   Session::instance()->init() with the JSON configuration of the file
//   tooltip              builds the tray and prints "tooltip\t<line>" for each line of its tooltip
//   pid                  prints "pid\t<Session::pid()>"
//   exit                 builds and shows the tray and triggers its "Exit" action; prints "returned\tyes" if it does
// A failing step prints "error\t<first line of what()>" and the probe goes on.
#include "session/session.h"
#include "shared/config.h"
#include "system_tray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QString>
#include <QStringList>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Ends through exit() with its modules loaded; leak reports would only hide its answers. Visible, so that the
// sanitizer runtime finds it.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

using korvo::plugin::Session;
using korvo::plugin::SystemTray;

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void init(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Session::instance()->init(boost::make_shared<korvo::plugin::format::Config>(
        korvo::plugin::json_dto::from_json<korvo::plugin::format::Config>(text)));
}

void exitAction() {
    SystemTray tray(*Session::instance());
    tray.setHint().setIcon().setMenu().setVisible(true);
    for (QAction* action : tray.contextMenu()->actions()) {
        if (action->text() == "Exit") {
            action->trigger();
        }
    }
    print("returned\tyes");
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        try {
            if (args[i] == "init" && i + 1 < args.size()) {
                init(args[++i]);
            } else if (args[i] == "tooltip") {
                SystemTray tray(*Session::instance());
                tray.setHint();
                for (const QString& line : tray.toolTip().split('\n')) {
                    print("tooltip\t" + line.toStdString());
                }
            } else if (args[i] == "pid") {
                print("pid\t" + std::to_string(Session::pid()));
            } else if (args[i] == "exit") {
                exitAction();
            }
        } catch (const std::exception& e) {
            const std::string what = e.what();
            print("error\t" + what.substr(0, what.find('\n')));
        }
    }
    return 0;
}

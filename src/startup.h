#pragma once

#include <boost/shared_ptr.hpp>

#include <QStringList>

#include <functional>
#include <memory>

class QApplication;
class QSystemTrayIcon;

namespace korvo::plugin {

class Session;

namespace format {
struct Config;
struct Message;
}  // namespace format

// Makes, fills and shows the tray icon of a started host; the host hides it when the application is about to quit.
using TrayFactory = std::function<std::unique_ptr<QSystemTrayIcon>(const Session&)>;

// Starts the host on the selected configuration: normalises it, initialises the session, shows the tray that
// `makeTray` gives (none when it is empty) and runs the core job (a request from a file, an algorithms query or the
// protocol) while the event loop runs. Returns the event loop's exit code once the job has ended.
int run(QApplication& application, const boost::shared_ptr<format::Config>& config, const TrayFactory& makeTray);

// The request read from the file of the only option "-r <file>"; null when the command line has no such option alone.
// A file that cannot be read gives a message whose error says why.
boost::shared_ptr<format::Message> singleShot(const QStringList& arguments);

// An "algorithms" request of the "crypto" module for the provider of the only option "-A <provider>"; null when the
// command line has no such option alone.
boost::shared_ptr<format::Message> algorithms(const QStringList& arguments);

}  // namespace korvo::plugin

#pragma once

#include <boost/filesystem/path.hpp>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace korvo::plugin {

class Session;

// Parts of the host that their own units provide. Each unit installs its function before main() runs, with a
// namespace-scope registrar in its source file; the host works without a hook where it can and says so where not.
namespace hooks {

// Makes, fills and shows the tray icon of a started host; the host hides it when the application is about to quit.
using TrayFactory = std::function<std::unique_ptr<QSystemTrayIcon>(const Session&)>;
// Resets the runtime environment (configuration, style sheet, translation, token libraries) from a file.
using EnvironmentReset = std::function<void(const boost::filesystem::path&)>;

void setTrayFactory(TrayFactory factory);
const TrayFactory& trayFactory();

void setEnvironmentReset(EnvironmentReset reset);
const EnvironmentReset& environmentReset();

}  // namespace hooks
}  // namespace korvo::plugin

// Installs the tray icon into the host's start-up.
#include "host_hooks.h"
#include "system_tray.h"

namespace korvo::plugin {
namespace {

[[maybe_unused]] const bool registered = [] {
    hooks::setTrayFactory(
        [](const Session& session) -> std::unique_ptr<QSystemTrayIcon> { return showSystemTray(session); });
    return true;
}();

}  // namespace
}  // namespace korvo::plugin

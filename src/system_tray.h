#pragma once

#include "about_dialog.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace korvo::plugin {

class Session;

// The host's tray icon: tooltip with the edition, process id and protocol; menu with "About" (main edition only)
// and "Exit", which ends the service.
class SystemTray : public QSystemTrayIcon {
public:
    explicit SystemTray(const Session& session);
    ~SystemTray() override;
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    // Tooltip: edition name, process id and the endpoint of the session's protocol.
    SystemTray& setHint();
    // The edition's 16 x 16 logo; an image that does not load leaves the icon empty.
    SystemTray& setIcon();
    // Fills the context menu and connects the actions and the icon's activation.
    SystemTray& setMenu();

private:
    void exitAction();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void showAboutDialog();

    const Session& session_;
    QMenu menu_;
};

// What the About box of the current edition shows: its name, logos and the About text.
ui::AboutDialog::Params aboutDialogParams();

// Creates the tray for the session, fills it, shows it and hides it again when the application is about to quit.
// Call on the main thread once the session is initialised; keep the result until the event loop has ended.
std::unique_ptr<SystemTray> showSystemTray(const Session& session);

}  // namespace korvo::plugin

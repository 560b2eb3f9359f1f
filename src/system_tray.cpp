/*
 * Builds the tray icon of one session and the content of its About box. showSystemTray creates the
 * icon and fills its tooltip, image and menu before making it visible; names and image paths come
 * from the GUI registry, the protocol text from the session's modules. User actions return as Qt
 * signals that open the menu or the dialog, or end the session. The icon holds only a reference to
 * the session, which must therefore outlive it.
 */
#include "system_tray.h"

#include "session/module_loader.h"
#include "session/session.h"
#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/modules/module.h"
#include "shared/modules/protocol.h"
#include "ui/gui_registry.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QPixmap>
#include <QString>

#include <string>

namespace korvo::plugin {

namespace {

constexpr char mainCategory[] = "korvo.plugin";
constexpr int copyrightYear = 2025;

// Separated by "<br/><br/>": purpose, maker and rights, support contacts, legal warning.
const char* const aboutTemplate =
    "Официальное приложение %0 для работы с СКЗИ и электронной подписью из браузера.<br/><br/>"
    "© ООО «Корво Софт», %1. Все права защищены.<br/><br/>"
    "Служба технической поддержки:<br/>"
    "<a href=\"https://support.korvo.example\">https://support.korvo.example</a><br/>"
    "support@korvo.example<br/>"
    "+7 (800) 555-01-25<br/><br/>"
    "Внимание! Данная программа защищена законами об авторском праве. Незаконное воспроизведение или "
    "распространение программы или любой её части влечёт гражданскую, административную и уголовную "
    "ответственность.<br/><br/>";

// Dereferences impl unchecked, so the registry must hold an edition before anything here reads a
// name, category or resource.
const ui::GuiRegistry::Impl& edition() {
    return *ui::GuiRegistry::instance().impl;
}

QString resourcePath(const char* name) {
    return QString::fromStdString(edition().resource(name));
}

// The configuration that the module was initialised with.
boost::shared_ptr<format::Config> moduleConfig(const Session& session, const module::Module* item) {
    // Modules are matched by address, not by type; a module that no entity points to yields null,
    // which the caller has to test.
    for (const auto& [type, entity] : session.loader().entities) {
        if (entity.module == item) {
            return entity.config;
        }
    }
    return nullptr;
}

// The data of the "protocol" meta of the module that serves the session's protocol; empty when there is none.
std::string protocolText(const Session& session) {
    const module::IProtocol* protocol = session.protocol();
    if (protocol == nullptr) {
        return {};
    }
    const std::string type = protocol->type();
    // The first module whose format type equals the protocol's type decides: if its config lacks
    // the protocol meta, the answer is empty and later modules are not tried.
    for (module::Module* item : session.modules()) {
        const auto config = moduleConfig(session, item);
        if (config && config->format.type == type) {
            const auto meta = tools::tryConfigMeta(*config, constant::meta_category_protocol);
            return meta ? meta->data : std::string();
        }
    }
    return {};
}

}  // namespace

SystemTray::SystemTray(const Session& session) : QSystemTrayIcon(nullptr), session_(session) {
    setContextMenu(&menu_);
}

SystemTray::~SystemTray() = default;

SystemTray& SystemTray::setHint() {
    const std::string hint = "Имя процесса: " + edition().name() + "\nИД процесса: " + std::to_string(Session::pid()) +
                             "\nПротокол: " + protocolText(session_);
    setToolTip(converter::utf8_to_qs(hint));
    return *this;
}

SystemTray& SystemTray::setIcon() {
    QPixmap pixmap(16, 16);
    pixmap.load(resourcePath("logo_16x16.png"));
    // The base class must be named: this class's own setIcon, which takes no argument, hides the
    // inherited one.
    QSystemTrayIcon::setIcon(QIcon(pixmap));
    return *this;
}

// Call once per icon: a second call would append the entries again and connect the activation
// twice.
SystemTray& SystemTray::setMenu() {
    menu_.setContextMenuPolicy(Qt::CustomContextMenu);
    menu_.addSection(QString::fromStdString(edition().name()));
    if (edition().category() == mainCategory) {
        QAction* about = menu_.addAction(QObject::tr("About"));
        about->setShortcut(QKeySequence());
        connect(about, &QAction::triggered, this, &SystemTray::showAboutDialog);
        menu_.addSeparator();
    }
    QAction* exit = menu_.addAction(QObject::tr("Exit"));
    exit->setShortcut(QKeySequence());
    connect(exit, &QAction::triggered, this, &SystemTray::exitAction);
    connect(this, &QSystemTrayIcon::activated, this, &SystemTray::trayActivated);
    return *this;
}

void SystemTray::exitAction() {
    setVisible(false);
    session_.terminate();
}

void SystemTray::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Context) {
        menu_.exec(QCursor::pos());
    }
}

void SystemTray::showAboutDialog() {
    // exec runs a nested event loop until the box is closed, so the dialog can live on the stack.
    ui::AboutDialog dialog(nullptr, aboutDialogParams());
    dialog.exec();
}

ui::AboutDialog::Params aboutDialogParams() {
    const std::string name = edition().name();
    ui::AboutDialog::Params params;
    params.title = QString::fromStdString(name);
    params.smallLogo = resourcePath("logo_32x32.png");
    params.largeLogo = resourcePath("logo_64x64.png");
    // Each arg call replaces the lowest-numbered marker left, so the order matters: the name goes
    // to %0, then the year to %1, which reads 2025.
    params.text = QString::fromUtf8(aboutTemplate)
                      .arg(QString::fromUtf8(name.data(), static_cast<int>(name.size())))
                      .arg(copyrightYear);
    return params;
}

std::unique_ptr<SystemTray> showSystemTray(const Session& session) {
    auto tray = std::make_unique<SystemTray>(session);
    tray->setHint().setIcon().setMenu().setVisible(true);
    // With the tray as receiver, the connection ends when the tray is destroyed, even if that
    // happens before the application quits.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, tray.get(), &QSystemTrayIcon::hide);
    return tray;
}

}  // namespace korvo::plugin

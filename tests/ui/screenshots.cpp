// Draws the PIN dialog of one edition, with the edition's style sheet, the host's fonts and its Russian translation,
// into PNG files: as it opens (taking no input yet), waiting for input, checking a PIN under the busy overlay, and
// after a wrong PIN. Run it on a real display server, for example
//   xvfb-run -a ui_screenshots <output folder> korvo.plugin
// A tool for looking at the windows, not a test.
#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/path_registry.h"
#include "testsupport/temp_dir.h"
#include "ui/auth_handle.h"
#include "ui/gui_registry.h"
#include "ui/input_gate.h"
#include "ui/pin_dialog.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QTranslator>

#include <boost/format.hpp>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace korvo::plugin::ui {
namespace {

std::wstring wide(const std::string& utf8) {
    const std::u32string text = QString::fromStdString(utf8).toStdU32String();
    return std::wstring(text.begin(), text.end());
}

// A token PIN with the edition's texts; each try is handed to the callback first, while the overlay is up.
class TokenHandle : public AuthHandle {
public:
    explicit TokenHandle(std::function<void()> onTry) : onTry_(std::move(onTry)) {}

    boost::weak_ptr<Session> session() const override { return {}; }
    void login(const std::string&) override {
        onTry_();
        ++failures_;
    }
    int status() const override { return 1; }
    std::string cacheCategory() const override { return "category_token"; }
    std::string cacheKey() const override { return "0A1B2C3D"; }
    std::wstring promptText() const override {
        return wide((boost::format(GuiRegistry::instance().impl->pinPrompt()) % label()).str());
    }
    std::wstring errorText() const override {
        return failures_ == 0 ? std::wstring()
                              : L"Неверный ПИН-код. Осталось попыток: " + std::to_wstring(10 - failures_);
    }
    std::wstring savePasswordText() const override { return wide(GuiRegistry::instance().impl->rememberPinText()); }
    std::wstring entity() const override { return wide(label()); }

private:
    static std::string label() {
        return (boost::format(GuiRegistry::instance().impl->entity()) % "Rutoken ECP 3.0" % "0A1B2C3D").str();
    }

    std::function<void()> onTry_;
    int failures_ = 0;
};

bool save(QWidget& window, const QString& path) {
    QApplication::processEvents();
    const bool saved = window.grab().save(path, "PNG");
    std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
    return saved;
}

}  // namespace
}  // namespace korvo::plugin::ui

int main(int argc, char* argv[]) {
    using namespace korvo::plugin;
    if (argc != 3) {
        std::cerr << "usage: ui_screenshots <output folder> <category>" << std::endl;
        return 2;
    }
    const testsupport::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    format::Config config;
    config.format.category = argv[2];
    if (!tools::saveConfigFile(config, PathRegistry::userConfigFile())) {
        return 1;
    }
    QApplication application(argc, argv);
    const ui::GuiRegistry& registry = ui::GuiRegistry::instance();
    QFile style(QString::fromStdString(registry.impl->style()));
    if (!style.open(QIODevice::ReadOnly)) {
        return 1;
    }
    application.setStyleSheet(QString::fromUtf8(style.readAll()));
    for (QDirIterator font(":/font"); font.hasNext();) {
        QFontDatabase::addApplicationFont(font.next());
    }
    QTranslator translator;
    if (!translator.load(QString::fromUtf8(KORVO_LOCALIZATION_FILE)) || !application.installTranslator(&translator)) {
        return 1;
    }

    const QString folder = QString::fromLocal8Bit(argv[1]) + "/";
    const QString edition = registry.isSecondEdition() ? "tavrin" : "korvo";
    bool saved = true;
    bool tried = false;
    ui::PinDialog* shown = nullptr;
    auto handle = std::make_shared<ui::TokenHandle>([&] {
        saved = ui::save(*shown, folder + "pin_dialog_checking_" + edition + ".png") && saved;
        tried = true;
    });
    ui::PinDialog dialog(nullptr, handle);
    shown = &dialog;
    dialog.show();
    dialog.activateWindow();
    saved = ui::save(dialog, folder + "pin_dialog_opening_" + edition + ".png") && saved;
    // It takes input once it has been active a moment; until then its field and buttons show disabled.
    const ui::InputGate* gate = dialog.findChild<ui::InputGate*>();
    QElapsedTimer opening;
    opening.start();
    while (!gate->isOpen() && opening.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    saved = ui::save(dialog, folder + "pin_dialog_" + edition + ".png") && saved;
    dialog.findChild<QLineEdit*>()->setText("12345678");
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->property("qss").toString() == "defaultButton") {
            button->click();
        }
    }
    // The PIN is tried a moment later, while the overlay shows.
    QElapsedTimer waited;
    waited.start();
    while (!tried && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    dialog.findChild<QLineEdit*>()->setText("123");
    saved = ui::save(dialog, folder + "pin_dialog_error_" + edition + ".png") && saved;
    return saved ? 0 : 1;
}

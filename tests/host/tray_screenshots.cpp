// Draws the host's About box of one edition, with the edition's style sheet, into a PNG file. Run it on a real
// display server, for example
//   xvfb-run -a tray_screenshots <output folder> korvo.plugin
// A tool for looking at the window, not a test.
#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/path_registry.h"
#include "system_tray.h"
#include "testsupport/temp_dir.h"
#include "ui/gui_registry.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QString>

#include <cstdlib>
#include <iostream>

int main(int argc, char* argv[]) {
    using namespace korvo::plugin;
    if (argc != 3) {
        std::cerr << "usage: tray_screenshots <output folder> <category>" << std::endl;
        return 2;
    }
    const testsupport::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    format::Config config;
    config.format.type = "core";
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

    ui::AboutDialog dialog(nullptr, aboutDialogParams());
    dialog.show();
    QApplication::processEvents();
    const QString path =
        QString::fromLocal8Bit(argv[1]) + "/about_dialog_" + (registry.isSecondEdition() ? "tavrin" : "korvo") + ".png";
    const bool saved = dialog.grab().save(path, "PNG");
    std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
    return saved ? 0 : 1;
}

#include "signing/dialog_edition.h"

namespace korvo::plugin::ui {

namespace {

DialogEdition makeMain() {
    DialogEdition e;
    e.addedFlags = Qt::WindowFlags();
    e.removedFlags = Qt::WindowFlags();
    e.titleMargins = QMargins(12, 16, 0, 14);
    e.bodyMargins = QMargins(7, 0, 7, 0);
    e.bodySpacing = 12;
    e.navigationMargins = QMargins(18, 20, 15, 20);
    e.navigationSpacing = 12;
    e.hashFieldWidth = 274;
    e.documentListWidth = 375;
    e.selectCertificateText = QStringLiteral("Выберите сертификат, которым хотите<br/>подписать файлы");
    e.hashLabelStyle = QStringLiteral("h4Label");
    e.captionSpacing = 3;
    e.rowSpacing = 8;
    e.lastRowSpacing = 0;
    e.menuNavigationVertical = false;
    e.menuNavigationMargins = QMargins(8, 8, 8, 8);
    e.updateButtonStyle = QString();
    e.cancelBoxWithoutIcon = true;
    e.chooseCertificate = true;
    e.cancelWhileSigning = false;
    e.okImageSize = 32;
    e.tokenErrorBox = false;
    e.page = DialogEdition::Page::compact;
    // Taller than the 81 and 223 drawn for the platform font of the first design: with the fonts this host ships, the
    // action row of a collapsed page needs the room.
    e.pageSize = QSize(365, 100);
    e.pageExpandedHeight = 242;
    e.previewHeight = 135;
    e.pictureLimit = 324;
    e.nameWidth = 326;
    e.nameWidthNoPreview = 326;
    e.pageActionSpacing = 16;
    return e;
}

DialogEdition makeSecond() {
    DialogEdition e;
    // A plain window rather than a dialog, minimisable but never maximised.
    e.addedFlags = Qt::WindowMinimizeButtonHint;
    e.removedFlags = Qt::WindowFlags(Qt::Dialog & ~Qt::Window) | Qt::WindowMaximizeButtonHint;
    e.titleMargins = QMargins(24, 16, 0, 8);
    e.bodyMargins = QMargins(20, 0, 7, 0);
    e.bodySpacing = 20;
    e.navigationMargins = QMargins(24, 15, 24, 15);
    e.navigationSpacing = 24;
    e.hashFieldWidth = 260;
    e.documentListWidth = 365;
    e.selectCertificateText = QStringLiteral("Выберите сертификат, которым<br/>хотите подписать файлы");
    e.hashLabelStyle = QStringLiteral("captionLabel");
    e.captionSpacing = 7;
    e.rowSpacing = 20;
    e.lastRowSpacing = 7;
    e.menuNavigationVertical = true;
    e.menuNavigationMargins = QMargins(12, 8, 8, 8);
    e.updateButtonStyle = QStringLiteral("linkButton");
    e.cancelBoxWithoutIcon = false;
    e.chooseCertificate = false;
    e.cancelWhileSigning = true;
    e.okImageSize = 80;
    e.tokenErrorBox = true;
    e.page = DialogEdition::Page::iconHeader;
    e.pageSize = QSize(351, 100);
    e.pageExpandedHeight = 210;
    e.previewHeight = 120;
    e.pictureLimit = 272;
    e.nameWidth = 180;
    e.nameWidthNoPreview = 195;
    e.pageActionSpacing = 10;
    return e;
}

}  // namespace

const DialogEdition& DialogEdition::main() {
    static const DialogEdition edition = makeMain();
    return edition;
}

const DialogEdition& DialogEdition::second() {
    static const DialogEdition edition = makeSecond();
    return edition;
}

const DialogEdition& DialogEdition::of(const std::string& category) {
    return category == "tavrin.plugin" ? second() : main();
}

}  // namespace korvo::plugin::ui

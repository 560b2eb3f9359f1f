#include "signing/dialog_edition.h"

#include "ui/edition_row.h"

namespace korvo::plugin::ui {

namespace {

// Both editions in one table, a row per field: the main edition's value, then the second's.
DialogEdition make(bool second) {
    DialogEdition e;
    const EditionRow row(second);
    // The second edition is a plain window rather than a dialog, minimisable but never maximised.
    row(e.addedFlags, Qt::WindowFlags(), Qt::WindowFlags(Qt::WindowMinimizeButtonHint));
    row(e.removedFlags, Qt::WindowFlags(), Qt::WindowFlags(Qt::Dialog & ~Qt::Window) | Qt::WindowMaximizeButtonHint);
    row(e.titleMargins, QMargins(12, 16, 0, 14), QMargins(24, 16, 0, 8));
    row(e.bodyMargins, QMargins(7, 0, 7, 0), QMargins(20, 0, 7, 0));
    row(e.bodySpacing, 12, 20);
    row(e.navigationMargins, QMargins(18, 20, 15, 20), QMargins(24, 15, 24, 15));
    row(e.navigationSpacing, 12, 24);
    row(e.hashFieldWidth, 274, 260);
    row(e.documentListWidth, 375, 365);
    row(e.selectCertificateText, QStringLiteral("Выберите сертификат, которым хотите<br/>подписать файлы"),
        QStringLiteral("Выберите сертификат, которым<br/>хотите подписать файлы"));
    row(e.hashLabelStyle, QStringLiteral("h4Label"), QStringLiteral("captionLabel"));
    row(e.captionSpacing, 3, 7);
    row(e.rowSpacing, 8, 20);
    row(e.lastRowSpacing, 0, 7);
    row(e.menuNavigationVertical, false, true);
    row(e.menuNavigationMargins, QMargins(8, 8, 8, 8), QMargins(12, 8, 8, 8));
    row(e.updateButtonStyle, QString(), QStringLiteral("linkButton"));
    row(e.cancelBoxWithoutIcon, true, false);
    row(e.tightBoxMargins, QMargins(), QMargins(24, 16, 24, 16));
    row(e.chooseCertificate, true, false);
    row(e.cancelWhileSigning, false, true);
    row(e.okImageSize, 32, 80);
    row(e.tokenErrorBox, false, true);
    row(e.page, DialogEdition::Page::compact, DialogEdition::Page::iconHeader);
    // The main page is taller than the 81 and 223 drawn for the platform font of the first design: with the fonts
    // this host ships, the action row of a collapsed page needs the room.
    row(e.pageSize, QSize(365, 100), QSize(351, 100));
    row(e.pageExpandedHeight, 242, 210);
    row(e.previewHeight, 135, 120);
    row(e.pictureLimit, 324, 272);
    row(e.nameWidth, 326, 180);
    row(e.nameWidthNoPreview, 326, 195);
    row(e.pageActionSpacing, 16, 10);
    return e;
}

}  // namespace

const DialogEdition& DialogEdition::main() {
    static const DialogEdition edition = make(false);
    return edition;
}

const DialogEdition& DialogEdition::second() {
    static const DialogEdition edition = make(true);
    return edition;
}

const DialogEdition& DialogEdition::of(const std::string& category) {
    return category == "tavrin.plugin" ? second() : main();
}

}  // namespace korvo::plugin::ui

#pragma once

#include <QMargins>
#include <QSize>
#include <QString>
#include <Qt>

#include <string>

namespace korvo::plugin::ui {

// What differs between the two editions' signing dialogs and document pages: sizes, margins, texts, style names and
// which actions the edition offers. The widgets read it; they hold no edition constants of their own.
struct DialogEdition {
    // The document page of an edition: a checkbox header with a details line and "Copy hash", or an icon header
    // with the file name as a button and the size.
    enum class Page { compact, iconHeader };

    // Window flags added, then removed, after the common ones.
    Qt::WindowFlags addedFlags;
    Qt::WindowFlags removedFlags;

    QMargins titleMargins;
    QMargins bodyMargins;
    int bodySpacing = 0;
    QMargins navigationMargins;
    int navigationSpacing = 0;
    int hashFieldWidth = 0;
    int documentListWidth = 0;
    // Rich text over the "Choose certificate" button.
    QString selectCertificateText;
    // Style name of the hash algorithm's caption.
    QString hashLabelStyle;

    // Spacing of the certificate frame's rows: between a caption and its value, between rows, and before the last
    // row (the buttons; 0 keeps the caption spacing pattern).
    int captionSpacing = 0;
    int rowSpacing = 0;
    int lastRowSpacing = 0;

    // The certificate menu's bottom row: the hint beside "Update list", or above it.
    bool menuNavigationVertical = false;
    QMargins menuNavigationMargins;
    QString updateButtonStyle;

    // The cancel confirmation without its icon cell, or with its grid drawn tight.
    bool cancelBoxWithoutIcon = false;
    // Room around the content of the message boxes whose grid is drawn tight (the cancel confirmation and the token
    // box), so that their texts and buttons keep off the edges.
    QMargins tightBoxMargins;

    // The user may pick a certificate from the menu (otherwise the request must name one).
    bool chooseCertificate = false;
    // "Cancel" stays usable while the signature is made.
    bool cancelWhileSigning = false;
    // Side of the success picture.
    int okImageSize = 0;
    // A failed token signature is explained in a box naming the token.
    bool tokenErrorBox = false;

    Page page = Page::compact;
    // Page sizes: collapsed, expanded height, the preview's height cap, pictures wider than pictureLimit shown at
    // pictureLimit + 1, and the width the name is elided to (for formats without preview, nameWidthNoPreview).
    QSize pageSize;
    int pageExpandedHeight = 0;
    int previewHeight = 0;
    int pictureLimit = 0;
    int nameWidth = 0;
    int nameWidthNoPreview = 0;
    // Between the page's actions ("Open file", "Copy hash").
    int pageActionSpacing = 0;

    // The edition of a configuration category: the second edition for "tavrin.plugin", else the main one.
    static const DialogEdition& of(const std::string& category);
    static const DialogEdition& main();
    static const DialogEdition& second();
};

}  // namespace korvo::plugin::ui

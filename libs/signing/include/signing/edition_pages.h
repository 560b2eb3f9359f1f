#pragma once

#include "signing/dialog_edition.h"
#include "signing/dialog_jobs.h"
#include "signing/document_item_widget.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <string>

class QPushButton;

namespace korvo::plugin::ui {

// "Copy hash": the digest of a document as the certificate's hash algorithm gives it, of the file as the page kept it
// (null for a document given inline).
using DocumentHash =
    std::function<std::string(const boost::shared_ptr<crypto::ICertificate>&, const FileInfo&, const KeptDocument*)>;

// What the editions' pages share: the edition's sizes, folding between its collapsed and expanded heights, and
// pictures scaled to its limit.
class EditionDocumentPage : public DocumentItemWidget {
    Q_OBJECT

public:
    EditionDocumentPage(const Params& params, const DialogEdition& edition, QWidget* parent);

protected:
    // Lays the page out; the derived constructor calls it last, since the layout asks for the derived parts.
    void build();
    void setGeometry(bool expanded) override;
    QPixmap createPreview(const QImage& image) const override;
    int pictureLimit() const override;

    const DialogEdition& edition() const { return edition_; }

private:
    const DialogEdition& edition_;
};

// The compact page: the document's name on a checkbox that unfolds the preview, a details line, "Open file",
// "Copy hash" (once a certificate is chosen) and the signature type.
class CompactDocumentPage : public EditionDocumentPage {
    Q_OBJECT

public:
    // `jobs`: the slot of the dialog's jobs, which "Copy hash" takes (none: it never hashes).
    CompactDocumentPage(const Params& params, const DialogEdition& edition, DocumentHash hash,
                        std::weak_ptr<DialogJobState> jobs, QWidget* parent);

    QPushButton* copyHashButton() const { return copyHashButton_; }

public slots:
    // Puts the digest of the document, as the page showed it, on the clipboard. Hashed on a pool thread as one of the
    // dialog's jobs, so a large file never blocks the window, and a dialog that ends first has it never begin, or waits
    // for it (the password of a key it asks for never comes after the dialog). Without a certificate, or when the
    // digest cannot be made (the document changed since it was shown: 20022), the clipboard gets an empty text, so
    // that no digest copied before passes for this document's.
    void copyHash();

protected:
    QHBoxLayout* createHeaderDocumentPageLayout() override;
    QLabel* createDocumentDetailsLabel() override;
    QHBoxLayout* createNavigationLayout() override;
    void setGeometry(bool expanded) override;
    void fillDocumentItem() override;

private:
    DocumentHash hash_;
    std::weak_ptr<DialogJobState> jobs_;
    QLabel* detailsLabel_ = nullptr;
    QPushButton* copyHashButton_ = nullptr;
};

// The page with an icon header: the file-type icon, the name as a button that unfolds the preview like its checkbox,
// "Открыть" and the size.
class IconHeaderDocumentPage : public EditionDocumentPage {
    Q_OBJECT

public:
    IconHeaderDocumentPage(const Params& params, const DialogEdition& edition, QWidget* parent);

protected:
    QHBoxLayout* createHeaderDocumentPageLayout() override;
    QLabel* createDocumentDetailsLabel() override;
    QHBoxLayout* createNavigationLayout() override;
    void fillDocumentItem() override;
    void setDocumentHeaderEnabled(bool enabled) override;

private:
    QLabel* iconLabel_ = nullptr;
    QPushButton* headerButton_ = nullptr;
    QLabel* fileSizeLabel_ = nullptr;
};

namespace internal {
// Shows the document in the desktop's application on a thread of its own; a failure (a vanished file, one the
// desktop would run) is logged, never shown.
void openDocument(const FileInfo& file);
}  // namespace internal

}  // namespace korvo::plugin::ui

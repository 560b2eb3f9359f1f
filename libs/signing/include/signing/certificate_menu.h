#pragma once

#include "signing/certificate_candidates.h"
#include "signing/certificate_data.h"
#include "signing/dialog_jobs.h"

#include <QStackedWidget>
#include <QString>

#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QVBoxLayout;
class QWidget;

namespace korvo::plugin::ui {

namespace internal {
// A column laid out on `owner`, without margins or spacing: the menu's and the signing dialog's frames.
QVBoxLayout* tightColumn(QWidget* owner);
}  // namespace internal

// The content of the signing dialog's certificate menu: a busy page while the candidates are collected, then their
// list with a search field (or a note that there are none) above the edition's navigation row. Candidates are
// collected on a pool thread, one job of the dialog at a time.
class CertificateMenu : public QStackedWidget {
    Q_OBJECT

public:
    // `navigation` is the edition's row under the list; `hint` its hint label (may be null), shown only when the
    // list has rows. The menu takes the layout.
    CertificateMenu(std::shared_ptr<DialogJobState> jobs, CandidateSources sources, CandidateRequest request,
                    QLayout* navigation, QLabel* hint, QWidget* parent = nullptr);

    QListWidget* certificateList() const { return certificateList_; }
    QStackedWidget* certificateListStack() const { return certificateListStack_; }
    QLineEdit* searchField() const { return searchField_; }
    // The rows of the last collection that succeeded, in list order.
    const std::vector<CertificateData>& certificates() const { return certificates_; }

    // A line under a menu part, styled by name.
    static QFrame* createLine(const QString& style);

public slots:
    // Empties the list, shows the busy page and collects the candidates anew.
    void onUpdateCertificatesButtonClick();
    // Selects every row whose search text holds the filter in any letter case and scrolls to the first; rows are
    // never hidden. An empty filter only clears the selection.
    void onCertificateFilterChanged(const QString& filter) const;
    // Empties the search field, as when the menu closes.
    void clearSearch();

private:
    QWidget* createMenuFrame(QLayout* navigation);
    void fill(std::vector<CertificateData> rows);

    std::shared_ptr<DialogJobState> jobs_;
    CandidateSources sources_;
    CandidateRequest request_;
    QLabel* hintLabel_;
    QStackedWidget* certificateListStack_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QListWidget* certificateList_ = nullptr;
    std::vector<CertificateData> certificates_;
};

}  // namespace korvo::plugin::ui

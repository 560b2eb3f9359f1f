/*
 * Offers certificates in a searchable list that is loaded in the background. The outer stack swaps
 * a progress page for the menu page, and an inner stack swaps a "none found" text for the list. A
 * refresh starts a worker that waits for the dialog's job slot, collects the rows and hands them
 * to fill. The search leaves all rows in place and selects those that match. The constructor loads
 * nothing: the progress page stays until a refresh has ended.
 */
#include "signing/certificate_menu.h"

#include "shared/worker.h"
#include "ui/progress_wrapper.h"

#include <QAbstractItemModel>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/trivial.hpp>

#include <atomic>

namespace korvo::plugin::ui {

namespace {

constexpr int menuWidth = 400;
constexpr int searchDelayMs = 400;

}  // namespace

namespace internal {

// Passing the owner to the constructor installs the layout on it and makes the owner responsible
// for deleting it.
QVBoxLayout* tightColumn(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace internal

// The job state must not be null, since the worker's handlers dereference it. The navigation
// layout and the hint label may be null.
CertificateMenu::CertificateMenu(std::shared_ptr<DialogJobState> jobs, CandidateSources sources,
                                 CandidateRequest request, QLayout* navigation, QLabel* hint, QWidget* parent)
    : QStackedWidget(parent),
      jobs_(std::move(jobs)),
      sources_(std::move(sources)),
      request_(std::move(request)),
      hintLabel_(hint) {
    setProperty("qss", "menuStackedWidget");
    setFixedWidth(menuWidth);
    // The order of these two pages matters: index 0 is the progress page and index 1 the menu, and
    // the refresh and fill switch by number.
    addWidget(ProgressWrapper::infinite(nullptr, QString()));
    addWidget(createMenuFrame(navigation));
    setCurrentIndex(0);
}

// Made without a parent; the layout that the line is added to gives it one.
QFrame* CertificateMenu::createLine(const QString& style) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setProperty("qss", style);
    return line;
}

QWidget* CertificateMenu::createMenuFrame(QLayout* navigation) {
    auto* frame = new QFrame;
    frame->setProperty("qss", "menuFrame");
    QVBoxLayout* frameLayout = internal::tightColumn(frame);

    auto* none = new QLabel(QObject::tr(
        "<html>No certificates found.<br/>Connect the token to your computer and refresh the list.</html>"));
    none->setProperty("qss", "h5Label");
    none->setAlignment(Qt::AlignCenter);
    // The menu's width is fixed: a line longer than it (the English one is) wraps instead of being cut off.
    none->setWordWrap(true);

    searchField_ = new QLineEdit;
    searchField_->setPlaceholderText(QObject::tr("Certificate search"));
    searchField_->setContentsMargins(8, 8, 8, 8);
    searchField_->setFixedHeight(54);
    searchField_->setContextMenuPolicy(Qt::NoContextMenu);
    searchField_->setProperty("qss", "findEdit");
    auto* delay = new QTimer(searchField_);
    delay->setSingleShot(true);
    // Each edit restarts the single-shot timer, so the search runs once typing pauses: keys at 0,
    // 200 and 300 ms give one search at 700 ms. textEdited reports the user's edits only, so text
    // changed by code starts no search.
    connect(searchField_, &QLineEdit::textEdited, searchField_, [delay] { delay->start(searchDelayMs); });
    connect(delay, &QTimer::timeout, delay, [this] { onCertificateFilterChanged(searchField_->text()); });

    certificateList_ = new QListWidget;
    certificateList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    certificateList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    certificateList_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // Matches of the search are selected together.
    certificateList_->setSelectionMode(QAbstractItemView::MultiSelection);
    certificateList_->setFrameShape(QFrame::NoFrame);
    // The list takes no keyboard focus, so clicking a row does not pull the cursor out of the
    // search field.
    certificateList_->setFocusPolicy(Qt::NoFocus);
    certificateList_->setProperty("qss", "menuListWidget");

    auto* listPage = new QWidget;
    QVBoxLayout* listLayout = internal::tightColumn(listPage);
    listLayout->addWidget(searchField_);
    listLayout->addWidget(createLine("menuLineFrame"));
    listLayout->addWidget(certificateList_);

    // Index 0 is the "none found" text and index 1 the list with its search field; fill chooses by
    // whether there are rows.
    certificateListStack_ = new QStackedWidget;
    certificateListStack_->addWidget(none);
    certificateListStack_->addWidget(listPage);
    certificateListStack_->setCurrentIndex(0);

    frameLayout->addWidget(certificateListStack_);
    frameLayout->addWidget(createLine("menuLineFrame"));
    if (navigation != nullptr) {
        frameLayout->addLayout(navigation);
    }
    return frame;
}

// Returns at once, with the progress page showing. The waiting and collecting happen in the
// worker, and its handlers bring the outcome back to the menu.
void CertificateMenu::onUpdateCertificatesButtonClick() {
    certificateList_->clear();
    setCurrentIndex(0);
    if (hintLabel_ != nullptr) {
        hintLabel_->hide();
    }
    // The body sees only copies and a weak reference to the job state: the menu may be gone before it ends.
    const std::weak_ptr<DialogJobState> state = jobs_;
    // Shared by the job's body, which sets it, and the finally handler, which reads it. It is
    // atomic because the two run on different threads.
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto* worker = new Worker<std::vector<CertificateData>>(
        this, [state, held, sources = sources_, request = request_]() -> std::vector<CertificateData> {
            // False means that the dialog is closing or its state is gone. The empty result is
            // then not mistaken for "no certificates", because the result handler checks for
            // closing before it fills the list.
            if (!DialogJobState::waitToBegin(state)) {
                return {};
            }
            // Marked before the collection starts, so that the slot is still known to be held if
            // collecting throws.
            held->store(true);
            // The time is read here, after the wait for the slot, so expiry is judged by when
            // collecting begins and not by when the button was pressed.
            return collectCertificateData(
                sources, request, [state] { return DialogJobState::closing(state); },
                boost::posix_time::second_clock::universal_time());
        });
    worker->addResultHandler([this](const std::vector<CertificateData>& rows) {
        if (!jobs_->closing()) {
            fill(rows);
        }
    });
    worker->setErrorHandler([this](const std::exception_ptr& error) {
        // Done before the error is unpacked, so the menu leaves the progress page whatever was
        // thrown.
        setCurrentIndex(1);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            BOOST_LOG_TRIVIAL(warning) << "crypto: update certificate data failed, reason: " << e.what();
        } catch (...) {
        }
    });
    // Only the job that took the slot gives it back; one that gave up waiting never held it.
    worker->setFinallyHandler([this, held] {
        if (held->load()) {
            jobs_->end();
        }
    });
    worker->start();
}

void CertificateMenu::fill(std::vector<CertificateData> rows) {
    certificates_ = std::move(rows);
    if (hintLabel_ != nullptr) {
        hintLabel_->setVisible(!certificates_.empty());
    }
    certificateListStack_->setCurrentIndex(certificates_.empty() ? 0 : 1);
    certificateList_->clear();
    for (const CertificateData& row : certificates_) {
        // Constructing the item with the list appends it at once, which setItemWidget below needs.
        // Rows are added in order, so list row i shows certificates_[i].
        auto* item = new QListWidgetItem(certificateList_);
        const std::string description(row);
        if (!description.empty()) {
            item->setData(Qt::ToolTipRole, QString::fromStdString(description));
        }
        // The item has no display text of its own, as the label draws the row; the search matches
        // this role instead.
        item->setData(Qt::UserRole, QString::fromStdString(row.filterText));
        auto* label = new QLabel;
        label->setProperty("qss", "certificateLabel");
        // Rich text by design: the row's texts from certificates and tokens are escaped when it is made.
        label->setTextFormat(Qt::RichText);
        label->setText(QString::fromStdString(row.label));
        certificateList_->setItemWidget(item, label);
        // An item does not take its height from its widget, so the label's size is copied once its
        // text is set.
        item->setSizeHint(label->sizeHint());
    }
    setCurrentIndex(1);
}

void CertificateMenu::onCertificateFilterChanged(const QString& filter) const {
    certificateList_->clearSelection();
    // An empty text is contained in every row, so without this return clearing the field would
    // select the whole list.
    if (filter.isEmpty()) {
        return;
    }
    QAbstractItemModel* model = certificateList_->model();
    // Starts at row 0 with no limit on hits (-1), so all rows are examined. Without the
    // case-sensitive flag, "abc" also finds "ABC".
    const QModelIndexList hits = model->match(model->index(0, 0), Qt::UserRole, filter, -1, Qt::MatchContains);
    for (const QModelIndex& hit : hits) {
        certificateList_->selectionModel()->select(hit, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (!hits.isEmpty()) {
        // Hits come in row order, so the first one is the topmost match.
        certificateList_->scrollTo(hits.first(), QAbstractItemView::EnsureVisible);
    }
}

// Starts no search, because clear() does not emit textEdited; by itself it leaves the selection as
// it is.
void CertificateMenu::clearSearch() {
    searchField_->clear();
}

}  // namespace korvo::plugin::ui

/*
 * Builds an overlay that covers its parent widget with a centred picture and an optional line of
 * text. Whether the picture is animated is judged by its file extension; an animation plays only
 * while the overlay is shown. infinite() prepares the usual busy indicator for the current
 * edition, and its caller still has to show it.
 */
#include "ui/progress_wrapper.h"

#include "shared/constants.h"
#include "ui/gui_registry.h"

#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <boost/filesystem/path.hpp>

#include <cctype>
#include <string>

namespace korvo::plugin {

namespace {

bool isSecondEdition() {
    return ui::GuiRegistry::instance().isSecondEdition();
}

QString editionResource(const char* name) {
    return QString::fromStdString(ui::GuiRegistry::instance().impl->resource(name));
}

// Only the last extension counts, dot included, and case does not: "loader.GIF" is looked up as
// ".gif".
bool isMovie(const QString& image) {
    std::string extension = boost::filesystem::path(image.toStdString()).extension().string();
    for (char& c : extension) {
        // tolower() is undefined for negative values, which a plain char may hold for non-ASCII
        // bytes, hence the cast first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return constant::movie_file_extensions.count(extension) != 0;
}

}  // namespace

ProgressWrapper::ProgressWrapper(const Params& params) : QWidget(params.parent) {
    setProperty("qss", "progressWrapper");
    if (params.parent != nullptr) {
        // The size is taken once, at construction, so the parent should already have its final
        // size by then.
        setGeometry(0, 0, params.parent->width(), params.parent->height());
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* imageLabel = new QLabel(this);
    if (params.size.isValid()) {
        imageLabel->setFixedSize(params.size);
    }
    // The second edition draws the picture at its own size in the middle of the label; the main
    // one stretches it to fill the label.
    if (isSecondEdition()) {
        imageLabel->setAlignment(Qt::AlignCenter);
    } else {
        imageLabel->setScaledContents(true);
    }
    if (isMovie(params.image)) {
        imageLabel->setProperty("qss", "progressWrapperMovie");
        // The label does not take the movie; parenting it to the label frees it with the overlay. Its first frame
        // shows at once; it plays once the overlay is shown.
        movie_ = new QMovie(params.image, QByteArray(), imageLabel);
        movie_->jumpToFrame(0);
        imageLabel->setMovie(movie_);
    } else {
        imageLabel->setProperty("qss", "progressWrapperImage");
        imageLabel->setPixmap(QPixmap(params.image));
    }

    // This expanding spacer and its twin at the end share the spare height, keeping picture and
    // text centred vertically.
    layout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Fixed, QSizePolicy::Expanding));
    layout->addWidget(imageLabel, 0, Qt::AlignCenter);
    if (!params.text.isEmpty()) {
        layout->addSpacerItem(new QSpacerItem(1, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
        auto* textLabel = new QLabel(params.text, this);
        textLabel->setProperty("qss", "progressWrapperText");
        layout->addWidget(textLabel, 0, Qt::AlignCenter);
    }
    layout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Fixed, QSizePolicy::Expanding));
}

void ProgressWrapper::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (movie_ != nullptr) {
        // On a movie paused by hideEvent(), start() resumes from the frame where it stopped.
        movie_->start();
    }
}

void ProgressWrapper::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (movie_ != nullptr) {
        movie_->setPaused(true);
    }
}

// The parent, when given, owns the returned overlay and deletes it with its other children. Each
// call creates a new one.
ProgressWrapper* ProgressWrapper::infinite(QWidget* parent, const QString& text) {
    Params params;
    params.parent = parent;
    params.text = text;
    params.image = editionResource("loader.gif");
    params.size = isSecondEdition() ? QSize(40, 40) : QSize(28, 28);
    return new ProgressWrapper(params);
}

}  // namespace korvo::plugin

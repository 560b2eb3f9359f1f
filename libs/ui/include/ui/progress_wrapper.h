#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class QHideEvent;
class QMovie;
class QShowEvent;

namespace korvo::plugin {

// Busy overlay laid over a widget while the program works: an animated or still image, optionally a line of text.
// Created hidden with new; the caller shows and hides it and leaves its deletion to the covered widget. An animation
// runs only while the overlay is shown: a dialog may hold hundreds of them hidden.
class ProgressWrapper : public QWidget {
public:
    struct Params {
        // The widget to cover; also the overlay's parent.
        QWidget* parent = nullptr;
        // Line under the image; none when empty.
        QString text;
        // Path of the image; ".gif" and ".mng" play as animations.
        QString image;
        // Fixed size of the image.
        QSize size;
    };

    explicit ProgressWrapper(const Params& params);

    // The edition's loader animation over the parent, with the text under it.
    static ProgressWrapper* infinite(QWidget* parent, const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QMovie* movie_ = nullptr;
};

}  // namespace korvo::plugin

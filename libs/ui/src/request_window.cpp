#include "ui/request_window.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace korvo::plugin::ui {

namespace {

// A dynamic property: every deliverable's copy of the dialogs reads the same one off Qt's one copy of the widget.
constexpr char requestProperty[] = "korvoRequest";

}  // namespace

void markRequestWindow(QWidget& window, std::uint64_t request) {
    window.setProperty(requestProperty, QVariant::fromValue<qulonglong>(request));
}

QWidget* requestWindow(std::uint64_t request) {
    if (request == 0) {
        return nullptr;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const QVariant mark = widget->property(requestProperty);
        if (widget->isVisible() && mark.isValid() && mark.toULongLong() == request) {
            return widget;
        }
    }
    return nullptr;
}

}  // namespace korvo::plugin::ui

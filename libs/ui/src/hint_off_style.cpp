/*
 * Answers 0 for the one style hint chosen at construction and passes every other hint on to the
 * proxied style.
 */
#include "ui/hint_off_style.h"

namespace korvo::plugin::ui {

HintOffStyle::HintOffStyle(StyleHint hint, QObject* parent) : off_(hint) {
    setParent(parent);
}

int HintOffStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    return hint == off_ ? 0 : QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace korvo::plugin::ui

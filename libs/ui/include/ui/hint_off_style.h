#pragma once

#include <QProxyStyle>

namespace korvo::plugin::ui {

// The application's style with one style hint answered 0: dialog buttons without icons, a menu that opens no menu
// bar on Alt. A widget does not own the style it is given, so the style goes with its parent.
class HintOffStyle : public QProxyStyle {
public:
    HintOffStyle(StyleHint hint, QObject* parent);

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;

private:
    StyleHint off_;
};

}  // namespace korvo::plugin::ui

#pragma once

#include <QDialog>
#include <QString>

class QEvent;

namespace korvo::plugin::ui {

// The host's About box: the edition's logo, name and rich text with a Close button.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // What the box shows.
    struct Params {
        QString title;      // window title and first line of the text
        QString smallLogo;  // 32 x 32 window icon
        QString text;       // rich text below the title
        QString largeLogo;  // 64 x 64 logo left of the text
    };

    AboutDialog(QWidget* parent, const Params& params);

protected:
    // Claims a plain Escape before application shortcuts can; the dialog then closes on it.
    bool event(QEvent* event) override;
};

}  // namespace korvo::plugin::ui

#pragma once

#include <QEventLoop>
#include <QWidget>

class QShowEvent;

namespace korvo::plugin::ui {

// Base of the larger modal windows: a widget with QDialog's exec/accept/reject/done, its own nested event loop,
// and centring over its parent (or the screen) whenever the program shows it.
class Dialog : public QWidget {
    Q_OBJECT

public:
    explicit Dialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Dialog() override;

    int result() const { return resultCode_; }
    void setResult(int code) { resultCode_ = code; }

    // Moves the window to the centre of w's window, or of the available screen area when w is null.
    void adjustPosition(QWidget* w);

signals:
    void accepted();
    void finished(int result);
    void rejected();

public slots:
    void accept();
    void reject();
    // Shows the window and blocks in the nested loop until accept, reject or done ends it; returns the code.
    int exec();
    void done(int r);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QEventLoop loop_;
    int resultCode_ = 0;
};

}  // namespace korvo::plugin::ui

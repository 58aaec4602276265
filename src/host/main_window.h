#pragma once

#include <QMainWindow>
#include <functional>

class QStackedWidget;

namespace menvo::host {

// The one window of the application (label "main"). The UI mounts its root into it. A close
// request from the user asks the close guard first; destroyWindow closes without asking.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // true = veto the close (the guard then decides what to do, e.g. ask and destroyWindow()).
    using CloseGuard = std::function<bool()>;

    explicit MainWindow(QWidget *parent = nullptr);

    void setRootWidget(QWidget *root);
    void setCloseGuard(CloseGuard guard) { closeGuard_ = std::move(guard); }
    void destroyWindow();
    // Shows the window (also when minimised or hidden) and gives it the input focus.
    void bringToFront();

    static constexpr QSize initialSize { 1200, 800 };
    static constexpr QSize minimumInnerSize { 960, 640 };

Q_SIGNALS:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QStackedWidget *stack_ = nullptr;
    CloseGuard closeGuard_;
    bool destroying_ = false;
};

} // namespace menvo::host

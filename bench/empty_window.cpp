// The start-up baseline: an empty main window built like the application (same build type, flags
// and Qt). It prints "first-frame" on its window's first paint and quits, the end mark the start-up
// benchmark waits for in both programs.

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <iostream>

namespace {

class FirstFrame : public QObject
{
public:
    explicit FirstFrame(QWidget *window) : window_(window) { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen_ && event->type() == QEvent::Paint) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->window() == window_) {
                seen_ = true;
                std::cout << "first-frame" << std::endl;
                QTimer::singleShot(0, qApp, [] { qApp->exit(0); });
            }
        }
        return false;
    }

private:
    QWidget *window_;
    bool seen_ = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1200, 800);
    FirstFrame firstFrame(&window);
    app.installEventFilter(&firstFrame);
    window.show();
    return app.exec();
}

/*
 * The application's single window holds the UI root in a stacked widget and passes a user's close
 * through a veto hook, which destroyWindow bypasses.
 */
#include "host/main_window.h"

#include "host/identity.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStackedWidget>

namespace menvo::host {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), stack_(new QStackedWidget(this))
{
    setObjectName(Identity::mainWindowLabel);
    setWindowTitle(Identity::productName);
    setMinimumSize(minimumInnerSize);
    resize(initialSize);
    stack_->setObjectName(QStringLiteral("rootStack"));
    setCentralWidget(stack_);
}

void MainWindow::setRootWidget(QWidget *root)
{
    while (stack_->count() > 0) {
        QWidget *old = stack_->widget(0);
        stack_->removeWidget(old);
        // Deleted later, from the event loop, so an old root whose own handler swapped the root is
        // not destroyed while that handler still runs.
        old->deleteLater();
    }
    stack_->addWidget(root);
    stack_->setCurrentWidget(root);
}

void MainWindow::destroyWindow()
{
    // close() delivers closeEvent synchronously, so the flag only needs to hold for this call.
    destroying_ = true;
    close();
    destroying_ = false;
}

void MainWindow::bringToFront()
{
    // Only the minimised flag goes: a window maximised (or full screen) before comes back so.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!destroying_) {
        // Emitted for every user close, even when no guard is set or the guard lets the close
        // through.
        Q_EMIT closeRequested();
        if (closeGuard_ && closeGuard_()) {
            event->ignore();
            return;
        }
    }
    event->accept();
    QMainWindow::closeEvent(event);
}

} // namespace menvo::host

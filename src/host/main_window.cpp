#include "host/main_window.h"

#include "host/identity.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>

namespace menvo::host {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), stack_(new QStackedWidget(this))
{
    setObjectName(Identity::mainWindowLabel);
    setWindowTitle(Identity::productName);
    setMinimumSize(minimumInnerSize);
    resize(initialSize);
    stack_->setObjectName(QStringLiteral("rootStack"));
    setCentralWidget(stack_);
    buildEditMenu();
}

void MainWindow::setRootWidget(QWidget *root)
{
    while (stack_->count() > 0) {
        QWidget *old = stack_->widget(0);
        stack_->removeWidget(old);
        old->deleteLater();
    }
    stack_->addWidget(root);
    stack_->setCurrentWidget(root);
}

// The standard editing actions, forwarded to whichever text widget has the focus.
void MainWindow::buildEditMenu()
{
    QMenu *edit = menuBar()->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    struct Item
    {
        const char *label;
        QKeySequence::StandardKey key;
        const char *slot;
    };
    const Item items[] = {
        {"Undo", QKeySequence::Undo, "undo"},          {"Redo", QKeySequence::Redo, "redo"},
        {"Cut", QKeySequence::Cut, "cut"},             {"Copy", QKeySequence::Copy, "copy"},
        {"Paste", QKeySequence::Paste, "paste"},       {"Select All", QKeySequence::SelectAll, "selectAll"},
    };
    for (const Item &item : items) {
        QAction *action = edit->addAction(tr(item.label));
        action->setShortcut(item.key);
        // Text widgets handle these keys themselves first; the menu serves mouse users and
        // widgets without their own handling.
        action->setShortcutContext(Qt::WidgetShortcut);
        const QByteArray slot(item.slot);
        connect(action, &QAction::triggered, this, [slot] {
            if (QWidget *focus = QApplication::focusWidget())
                QMetaObject::invokeMethod(focus, slot.constData());
        });
    }
}

void MainWindow::destroyWindow()
{
    destroying_ = true;
    close();
    destroying_ = false;
}

void MainWindow::bringToFront()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!destroying_) {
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

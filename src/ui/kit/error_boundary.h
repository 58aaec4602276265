#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>

class QLabel;
class QStackedLayout;

namespace menvo::ui {

// Keeps a failing screen from taking the application down. The boundary builds its content from a
// factory; when building throws, or the content later throws from a slot, an event handler or a
// coroutine started with runFor (see reportError), the content is removed and a card takes its
// place: an alert icon, "Something went wrong", the user message of the error and "Try Again",
// which builds the content afresh. A caller may give its own replacement instead of the card.
class ErrorBoundary : public QWidget
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget *(QWidget *parent)>;
    using Replacement = std::function<QWidget *(QWidget *parent, std::exception_ptr error)>;

    explicit ErrorBoundary(Factory factory, QWidget *parent = nullptr, Replacement replacement = {});

    QWidget *content() const { return content_; }
    bool hasFailed() const { return failed_; }

    // Replaces the content with the failure card. `stack` names the widgets between the one that
    // failed and this boundary, for the log.
    void fail(std::exception_ptr error, const QString &stack = {});
    // Clears the failure and builds the content again.
    void retry();

private:
    void build();
    QWidget *buildCard(std::exception_ptr error);

    Factory factory_;
    Replacement replacement_;
    QStackedLayout *stack_;
    QPointer<QWidget> content_;
    QPointer<QWidget> failure_;
    bool failed_ = false;
};

// Hands an error that escaped a widget's slot, event handler or coroutine to the nearest boundary
// above `origin`. Answers false when there is none (the error is then only logged).
bool reportError(QObject *origin, std::exception_ptr error);

// The application object of the program and the GUI tests: an exception thrown while an event
// is delivered (an event handler, or a slot run from one) reaches the boundary around its
// receiver instead of ending the process.
class GuardedApplication : public QApplication
{
    Q_OBJECT
public:
    GuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace menvo::ui

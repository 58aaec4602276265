#pragma once

#include <QPageLayout>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QPagedPaintDevice;

namespace menvo::host {

enum class MessageKind
{
    Info,
    Warning,
    Error
};

// "OkCancel" (labels "Ok" and "Cancel") or "OkCancelCustom" with the caller's two labels.
struct MessageButtons
{
    QString ok = QStringLiteral("Ok");
    QString cancel = QStringLiteral("Cancel");

    static MessageButtons okCancel() { return {}; }
    static MessageButtons okCancelCustom(const QString &ok, const QString &cancel = QStringLiteral("Cancel"))
    {
        return { ok, cancel };
    }
};

struct FileFilter
{
    QString name;
    QStringList extensions; // without dots: {"pdf"}
};

struct FileDialogOptions
{
    QString title;
    QString defaultPath;
    QList<FileFilter> filters;
};

// Native message and file dialogs. Every call answers asynchronously (the dialog is window-modal,
// no nested event loop). Tests queue answers with the answerNext… calls: a queued answer is
// returned at once and no dialog is shown.
class Dialog
{
public:
    void setParentWindow(QWidget *window) { parent_ = window; }

    // Answers the label of the pressed button; closing the dialog any other way counts as cancel.
    QCoro::Task<QString> message(QString message, QString title, MessageKind kind, MessageButtons buttons);
    // Answers the chosen path, or nothing when the user cancels.
    QCoro::Task<std::optional<QString>> open(FileDialogOptions options);
    QCoro::Task<std::optional<QString>> save(FileDialogOptions options);
    // Opens the system print dialog for a document laid out on `layout` and, once the user
    // accepts, paints it on the chosen printer through `render`. Answers false when the user
    // cancels. A throw from `render` reaches the caller.
    QCoro::Task<bool> print(QString documentName, QPageLayout layout,
                            std::function<void(QPagedPaintDevice &)> render);

    void answerNextMessage(const QString &buttonLabel) { messageAnswers_.enqueue(buttonLabel); }
    void answerNextFile(const std::optional<QString> &path) { fileAnswers_.enqueue(path); }
    // The next print goes to this PDF file as if the user had picked it; nothing means cancel.
    void answerNextPrint(const std::optional<QString> &pdfPath) { printAnswers_.enqueue(pdfPath); }
    // Text of every message shown or answered, for tests that check what was asked.
    const QStringList &askedMessages() const { return asked_; }

private:
    QCoro::Task<std::optional<QString>> fileDialog(FileDialogOptions options, bool saving);

    QPointer<QWidget> parent_;
    QQueue<QString> messageAnswers_;
    QQueue<std::optional<QString>> fileAnswers_;
    QQueue<std::optional<QString>> printAnswers_;
    QStringList asked_;
};

} // namespace menvo::host

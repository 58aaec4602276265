/*
 * Shows the host's message, file and print dialogs as coroutines. Each call first looks in its own
 * test queue and returns a queued answer without showing anything. Otherwise it builds a
 * window-modal dialog under parent_, opens it without a nested event loop and suspends until the
 * dialog's finished signal. Lambdas write the answer into locals of the suspended frame, and after
 * resuming the dialog is passed to deleteLater if its QPointer is still set. print's queued path
 * paints to a PDF file instead of a printer.
 */
#include "host/dialog.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <qcoro/qcorosignal.h>

namespace menvo::host {

namespace {

// Joins the filters into Qt's name-filter syntax: {"PDF", {"pdf"}} and {"Images", {"png", "jpg"}}
// give "PDF (*.pdf);;Images (*.png *.jpg)".
QString nameFilters(const QList<FileFilter> &filters)
{
    QStringList out;
    for (const FileFilter &f : filters) {
        QStringList globs;
        for (const QString &ext : f.extensions)
            globs << QStringLiteral("*.") + ext;
        out << QStringLiteral("%1 (%2)").arg(f.name, globs.join(QLatin1Char(' ')));
    }
    return out.join(QStringLiteral(";;"));
}

} // namespace

QCoro::Task<QString> Dialog::message(QString message, QString title, MessageKind kind, MessageButtons buttons)
{
    // Recorded before the queue check, so askedMessages also lists messages that a test answered.
    asked_ << message;
    if (!messageAnswers_.isEmpty())
        co_return messageAnswers_.dequeue();

    QPointer<QMessageBox> box = new QMessageBox(parent_);
    // Deleted after the answer arrives, not on close: the resumption is queued to the dialog itself
    // and would be dropped if the dialog were already gone.
    box->setObjectName(QStringLiteral("hostMessageBox"));
    box->setWindowTitle(title);
    box->setText(message);
    box->setIcon(kind == MessageKind::Error         ? QMessageBox::Critical
                     : kind == MessageKind::Warning ? QMessageBox::Warning
                                                    : QMessageBox::Information);
    QAbstractButton *ok = box->addButton(buttons.ok, QMessageBox::AcceptRole);
    box->addButton(buttons.cancel, QMessageBox::RejectRole);
    box->setWindowModality(Qt::WindowModal);

    // Stays the cancel label unless a click reports the ok button, so a dialog closed without any
    // click answers cancel.
    QString answer = buttons.cancel;
    // The box is the connection's context, so the lambda goes away with the box; the answer it
    // writes lives in the suspended coroutine frame.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [&answer, ok, buttons](QAbstractButton *b) {
        answer = b == ok ? buttons.ok : buttons.cancel;
    });
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // The QPointer is null if the parent window destroyed the box while it was open.
    if (box)
        box->deleteLater();
    co_return answer;
}

QCoro::Task<std::optional<QString>> Dialog::open(FileDialogOptions options)
{
    return fileDialog(std::move(options), false);
}

QCoro::Task<std::optional<QString>> Dialog::save(FileDialogOptions options)
{
    return fileDialog(std::move(options), true);
}

// open and save share fileAnswers_, so a queued answer goes to whichever of them runs next.
QCoro::Task<std::optional<QString>> Dialog::fileDialog(FileDialogOptions options, bool saving)
{
    if (!fileAnswers_.isEmpty())
        co_return fileAnswers_.dequeue();

    QPointer<QFileDialog> dialog = new QFileDialog(parent_, options.title, options.defaultPath);
    dialog->setObjectName(saving ? QStringLiteral("hostSaveDialog") : QStringLiteral("hostOpenDialog"));
    dialog->setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // An open dialog accepts only a file that exists; a save dialog also accepts a new name.
    dialog->setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!options.filters.isEmpty())
        dialog->setNameFilter(nameFilters(options.filters));
    dialog->setWindowModality(Qt::WindowModal);

    std::optional<QString> chosen;
    // fileSelected is emitted only on accept, so a cancelled dialog leaves chosen empty.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString &f) { chosen = f; });
    dialog->open();
    co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return chosen;
}

QCoro::Task<bool> Dialog::print(QString documentName, QPageLayout layout,
                                std::function<void(QPagedPaintDevice &)> render)
{
    if (!printAnswers_.isEmpty()) {
        // A queued empty path answers as a cancel: render is never called.
        const std::optional<QString> path = printAnswers_.dequeue();
        if (!path)
            co_return false;
        // The same kind of device a real printer gets, writing PDF instead.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(*path);
        printer.setDocName(documentName);
        printer.setPageLayout(layout);
        render(printer);
        co_return true;
    }

    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // Name and layout are set before the dialog opens, so the dialog starts from the caller's page
    // layout.
    printer->setDocName(documentName);
    printer->setPageLayout(layout);
    QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), parent_);
    dialog->setObjectName(QStringLiteral("hostPrintDialog"));
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog keeps a pointer to the printer until it is deleted, later than this frame ends.
    QObject::connect(dialog, &QObject::destroyed, [printer] {});
    // Named before the await: g++ 12 mishandles temporaries that live across a co_await.
    auto finished = qCoro(dialog.data(), &QPrintDialog::finished);
    dialog->open();
    const int result = co_await std::move(finished);
    if (dialog)
        dialog->deleteLater();
    // Any result other than Accepted answers false without calling render.
    if (result != QDialog::Accepted)
        co_return false;
    // render runs after the dialog is queued for deletion; the printer is still held by this
    // frame's shared pointer.
    render(*printer);
    co_return true;
}

} // namespace menvo::host

/*
 * Builds the main window's menu bar: an application menu with About and Quit, then Edit, View with
 * full screen, and Window with minimize and close. Each menu and action is created with empty text
 * and its text id stored in a dynamic property. retranslate() later fills all titles and texts
 * from a built-in table per language, falling back to English. Editing commands are forwarded by
 * slot name to the widget with the focus. An event filter on the window keeps the full-screen
 * check in step with state changes made elsewhere. WindowMenus is a child of the window.
 */
#include "ui/shell/window_menus.h"

#include "host/identity.h"
#include "i18n/translator.h"
#include "ui/kit/retranslate.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHash>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>

namespace menvo::ui {

namespace {

using Table = QHash<QString, QString>;

// The frame's own words, in the menus' usual wording on each platform language. "{name}" is the
// product name, "{version}" its version.
const QHash<QString, Table> &texts()
{
    // Built once, on the first call. Keys are language codes, and each of the three tables holds
    // the same fifteen ids; any other language is served by English through text().
    static const QHash<QString, Table> table {
        { QStringLiteral("en"),
          {
              { QStringLiteral("about"), QStringLiteral("About {name}") },
              { QStringLiteral("quit"), QStringLiteral("Quit") },
              { QStringLiteral("edit"), QStringLiteral("Edit") },
              { QStringLiteral("undo"), QStringLiteral("Undo") },
              { QStringLiteral("redo"), QStringLiteral("Redo") },
              { QStringLiteral("cut"), QStringLiteral("Cut") },
              { QStringLiteral("copy"), QStringLiteral("Copy") },
              { QStringLiteral("paste"), QStringLiteral("Paste") },
              { QStringLiteral("selectAll"), QStringLiteral("Select All") },
              { QStringLiteral("view"), QStringLiteral("View") },
              { QStringLiteral("fullScreen"), QStringLiteral("Full Screen") },
              { QStringLiteral("window"), QStringLiteral("Window") },
              { QStringLiteral("minimize"), QStringLiteral("Minimize") },
              { QStringLiteral("closeWindow"), QStringLiteral("Close Window") },
              { QStringLiteral("version"), QStringLiteral("Version {version}") },
          } },
        { QStringLiteral("es"),
          {
              { QStringLiteral("about"), QStringLiteral("Acerca de {name}") },
              { QStringLiteral("quit"), QStringLiteral("Salir") },
              { QStringLiteral("edit"), QStringLiteral("Edición") },
              { QStringLiteral("undo"), QStringLiteral("Deshacer") },
              { QStringLiteral("redo"), QStringLiteral("Rehacer") },
              { QStringLiteral("cut"), QStringLiteral("Cortar") },
              { QStringLiteral("copy"), QStringLiteral("Copiar") },
              { QStringLiteral("paste"), QStringLiteral("Pegar") },
              { QStringLiteral("selectAll"), QStringLiteral("Seleccionar todo") },
              { QStringLiteral("view"), QStringLiteral("Ver") },
              { QStringLiteral("fullScreen"), QStringLiteral("Pantalla completa") },
              { QStringLiteral("window"), QStringLiteral("Ventana") },
              { QStringLiteral("minimize"), QStringLiteral("Minimizar") },
              { QStringLiteral("closeWindow"), QStringLiteral("Cerrar ventana") },
              { QStringLiteral("version"), QStringLiteral("Versión {version}") },
          } },
        { QStringLiteral("it"),
          {
              { QStringLiteral("about"), QStringLiteral("Informazioni su {name}") },
              { QStringLiteral("quit"), QStringLiteral("Esci") },
              { QStringLiteral("edit"), QStringLiteral("Modifica") },
              { QStringLiteral("undo"), QStringLiteral("Annulla") },
              { QStringLiteral("redo"), QStringLiteral("Ripeti") },
              { QStringLiteral("cut"), QStringLiteral("Taglia") },
              { QStringLiteral("copy"), QStringLiteral("Copia") },
              { QStringLiteral("paste"), QStringLiteral("Incolla") },
              { QStringLiteral("selectAll"), QStringLiteral("Seleziona tutto") },
              { QStringLiteral("view"), QStringLiteral("Vista") },
              { QStringLiteral("fullScreen"), QStringLiteral("Schermo intero") },
              { QStringLiteral("window"), QStringLiteral("Finestra") },
              { QStringLiteral("minimize"), QStringLiteral("Riduci a icona") },
              { QStringLiteral("closeWindow"), QStringLiteral("Chiudi finestra") },
              { QStringLiteral("version"), QStringLiteral("Versione {version}") },
          } },
    };
    return table;
}

// The dynamic property holding a menu's or action's text id. The application menu never gets it,
// so its title stays the product name.
const char *const kTextId = "menvoMenuTextId";

// The editing commands go to whichever text widget has the focus. An editable combo box edits
// through its line edit.
void forwardToFocus(const char *method)
{
    // With no focused widget this is null; qobject_cast of null is null too, so the combo check
    // passes and the null check below returns.
    QWidget *focus = QApplication::focusWidget();
    if (auto *combo = qobject_cast<QComboBox *>(focus); combo && combo->lineEdit())
        focus = combo->lineEdit();
    if (!focus)
        return;
    // The slot is invoked only when the widget's meta-object has a no-argument method of that
    // name, such as "copy()", so widgets without it are skipped.
    const QByteArray signature = QByteArray(method) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(focus, method);
}

} // namespace

QString WindowMenus::text(const QString &language, const QString &id)
{
    // An unknown language falls back to the English table, and an unknown id yields an empty
    // string. Example: text("fr", "quit") gives "Quit".
    const auto found = texts().constFind(language);
    const Table &table = found != texts().cend() ? *found : texts().value(QStringLiteral("en"));
    QString value = table.value(id);
    // Placeholders are replaced after the lookup, so every language table serves the same product
    // name and version; ids without placeholders come back unchanged.
    value.replace(QStringLiteral("{name}"), host::Identity::productName);
    value.replace(QStringLiteral("{version}"), host::Identity::version);
    return value;
}

WindowMenus::WindowMenus(QMainWindow &window, std::function<void()> quit)
    : QObject(&window), window_(window), quit_(std::move(quit))
{
    setObjectName(QStringLiteral("windowMenus"));
    QMenuBar *bar = window.menuBar();

    // The application menu carries the product's name in every language.
    application_ = bar->addMenu(host::Identity::productName);
    application_->setObjectName(QStringLiteral("applicationMenu"));
    QAction *about = addAction(application_, QStringLiteral("about"));
    // The menu roles let Qt move About and Quit into the platform's own application menu where
    // there is one.
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &WindowMenus::showAbout);
    QAction *quitAction = addAction(application_, QStringLiteral("quit"));
    quitAction->setMenuRole(QAction::QuitRole);
    quitAction->setShortcut(QKeySequence::Quit);
    // Quit goes through the given callback when there is one, otherwise it only closes the window.
    connect(quitAction, &QAction::triggered, this, [this] {
        if (quit_)
            quit_();
        else
            window_.close();
    });

    // Titles start empty; the id property lets retranslate() fill them.
    edit_ = bar->addMenu(QString());
    edit_->setObjectName(QStringLiteral("editMenu"));
    edit_->setProperty(kTextId, QStringLiteral("edit"));
    // One row per edit command: its text id, its standard shortcut and the slot name forwarded to
    // the focused widget.
    const struct
    {
        const char16_t *id;
        QKeySequence::StandardKey key;
        const char *method;
    } editing[] = {
        { u"undo", QKeySequence::Undo, "undo" },    { u"redo", QKeySequence::Redo, "redo" },
        { u"cut", QKeySequence::Cut, "cut" },       { u"copy", QKeySequence::Copy, "copy" },
        { u"paste", QKeySequence::Paste, "paste" }, { u"selectAll", QKeySequence::SelectAll, "selectAll" },
    };
    for (const auto &item : editing) {
        QAction *action = addAction(edit_, QString::fromUtf16(item.id));
        action->setShortcut(item.key);
        // Text widgets handle these keys themselves; the menu shows them and serves the mouse.
        action->setShortcutContext(Qt::WidgetShortcut);
        const char *method = item.method;
        // The slot name is a pointer to a string literal, so the lambda can keep it for the whole
        // life of the connection.
        connect(action, &QAction::triggered, this, [method] { forwardToFocus(method); });
    }

    view_ = bar->addMenu(QString());
    view_->setObjectName(QStringLiteral("viewMenu"));
    view_->setProperty(kTextId, QStringLiteral("view"));
    fullScreen_ = addAction(view_, QStringLiteral("fullScreen"));
    // Checkable so the menu shows a check mark; toggleFullScreen() and eventFilter() set it from
    // the window's real state.
    fullScreen_->setCheckable(true);
    fullScreen_->setShortcut(QKeySequence::FullScreen);
    connect(fullScreen_, &QAction::triggered, this, &WindowMenus::toggleFullScreen);

    windowMenu_ = bar->addMenu(QString());
    windowMenu_->setObjectName(QStringLiteral("windowMenu"));
    windowMenu_->setProperty(kTextId, QStringLiteral("window"));
    QAction *minimize = addAction(windowMenu_, QStringLiteral("minimize"));
    // No standard key exists for minimize, so Ctrl+M is given directly; Qt maps Ctrl to Command on
    // macOS.
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(minimize, &QAction::triggered, this, [this] { window_.showMinimized(); });
    QAction *closeWindow = addAction(windowMenu_, QStringLiteral("closeWindow"));
    closeWindow->setShortcut(QKeySequence::Close);
    connect(closeWindow, &QAction::triggered, this, [this] { window_.close(); });

    // The filter catches full-screen changes made outside this menu, such as from the title bar,
    // so the check mark follows them.
    window.installEventFilter(this);
    // All texts are set through retranslate(), and it runs again on each language switch.
    onLanguageChange(this, [this] { retranslate(); });
}

QAction *WindowMenus::addAction(QMenu *menu, const QString &id)
{
    // The object name is the id plus "Action", for example "quitAction", so an action can be found
    // by name.
    QAction *action = menu->addAction(QString());
    action->setObjectName(id + QStringLiteral("Action"));
    action->setProperty(kTextId, id);
    return action;
}

void WindowMenus::retranslate()
{
    const QString language = i18n::Translator::instance().language();
    // A menu without an id keeps its title. Every action was made by addAction(), so each one has
    // an id to look up.
    for (QMenu *menu : { application_, edit_, view_, windowMenu_ }) {
        const QString menuId = menu->property(kTextId).toString();
        if (!menuId.isEmpty())
            menu->setTitle(text(language, menuId));
        for (QAction *action : menu->actions())
            action->setText(text(language, action->property(kTextId).toString()));
    }
}

void WindowMenus::showAbout()
{
    const QString language = i18n::Translator::instance().language();
    // The box is a child of the window and is deleted when closed. open() shows it window-modal
    // and returns at once, so showAbout() does not block.
    auto *box = new QMessageBox(&window_);
    box->setObjectName(QStringLiteral("aboutMessageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(text(language, QStringLiteral("about")));
    // Plain text, so the product name and the description are shown literally and never read as
    // markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(host::Identity::productName + QLatin1Char('\n') + text(language, QStringLiteral("version"))
                 + QStringLiteral("\n\n") + host::Identity::description);
    // Uses the application icon only when one is set; otherwise the box keeps its default.
    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull())
        box->setIconPixmap(appIcon.pixmap(64, 64));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

void WindowMenus::toggleFullScreen()
{
    // XOR flips only the full-screen bit and keeps the others, such as maximized. The check is
    // then read back from the window instead of trusting the action's own toggle.
    window_.setWindowState(window_.windowState() ^ Qt::WindowFullScreen);
    fullScreen_->setChecked(window_.isFullScreen());
}

bool WindowMenus::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed and is always passed on.
    if (watched == &window_ && event->type() == QEvent::WindowStateChange)
        fullScreen_->setChecked(window_.isFullScreen());
    return QObject::eventFilter(watched, event);
}

WindowMenus *installWindowMenus(QMainWindow &window, std::function<void()> quit)
{
    // The returned pointer is owned by the window through the QObject parent.
    return new WindowMenus(window, std::move(quit));
}

} // namespace menvo::ui

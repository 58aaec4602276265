// The signed-in frame with a stand-in editor: every way of leaving a dirty editor (the sidebar,
// Ctrl+N, the tray, Log Out, closing the window) asks first, and the leave dialog's three answers
// do what they say; the shortcuts' text-field rule; the sidebar's highlight.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "host/dialog.h"
#include "host/main_window.h"
#include "host/tray.h"
#include "i18n/translator.h"
#include "stores/auth_store.h"
#include "stores/inbox_store.h"
#include "stores/profile_language.h"
#include "stores/settings_store.h"
#include "stores/sync_store.h"
#include "support/fake_connectivity.h"
#include "support/idle_sync_service.h"
#include "support/memory_key_value_store.h"
#include "support/run_task.h"
#include "support/settings_stand_ins.h"
#include "support/temp_database.h"
#include "ui/kit/fields.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/shell/inbox_drawer.h"
#include "ui/shell/layout.h"
#include "ui/shell/leave_dialog.h"
#include "ui/shell/navigation_guard.h"
#include "ui/shell/search_palette.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

using namespace menvo;
using ui::LeaveRequest;

namespace {

// A stand-in for the meal plan editor: typing makes it dirty; it registers its discard and save
// handlers with the guard and removes them when it goes.
class Editor : public QWidget
{
    Q_OBJECT
public:
    // Each build increments the caller's counter, so a test can see that Discard on Ctrl+N built a
    // second editor. The save handler captures `saveSucceeds` by reference and returns its value
    // at the time of saving.
    Editor(ui::NavigationGuard &guard, bool &saveSucceeds, int &built, QWidget *parent)
        : QWidget(parent), guard_(guard)
    {
        setObjectName(QStringLiteral("editorScreen"));
        ++built;
        auto *layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("planNameField"));
        layout->addWidget(field);
        // Only user edits (textEdited) mark the guard dirty. The plan name becomes the leave
        // context, which is why the dialog body quotes "Summer cut".
        connect(field, &QLineEdit::textEdited, this, [this] {
            guard_.setDirty(true);
            guard_.setLeaveContext({ field->text(), false });
        });
        guard_.setDiscardHandler([this] { ++discards; });
        guard_.setSaveHandler([&saveSucceeds]() -> QCoro::Task<bool> { co_return saveSucceeds; });
    }
    // Clears both handlers and the dirty flag, so the guard never calls into a deleted editor and
    // the next screen starts clean.
    ~Editor() override
    {
        guard_.setDiscardHandler({});
        guard_.setSaveHandler({});
        guard_.setDirty(false);
    }

    QLineEdit *field;
    int discards = 0;

private:
    ui::NavigationGuard &guard_;
};

// A full signed-in frame over a temporary database. `db` is declared first because the client,
// stores and inbox take its clock and local database in the initializer list.
struct Frame
{
    Frame()
        : client(options(), storage, db.clock, &network),
          auth(stores::AuthStore::Services { client, db.local(), sync, keyValues, db.clock, connectivity }),
          language(client, db.local(), rowFailures),
          settings({ keyValues, i18n::Translator::instance(), noScheme, noApplier, language.services() }),
          syncStore(stores::SyncStore::Services { db.local(), sync, connectivity, db.clock, rowFailures }),
          inbox(db.local(), db.clock)
    {
        QVERIFY(db.initialize());
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        column->setContentsMargins(0, 0, 0, 0);
        window.setRootWidget(root);
        toasts = new ui::ToastStack(root);
        // Only "/meal-plans/new" has a screen factory, so every other route shows no editor and
        // never dirties the guard.
        ui::Route::Factory editor = [this](const ui::RouteMatch &, QWidget *parent) {
            return new Editor(guard, saveSucceeds, editorsBuilt, parent);
        };
        // The ":patientId" route is what the palette's "/patients/c1" result resolves to, and it
        // highlights the patients button like "/patients".
        ui::Layout::Deps deps {
            auth,
            settings,
            syncStore,
            dialog,
            guard,
            *toasts,
            {
                { QStringLiteral("/"), QStringLiteral("quillane.dashboard"), {} },
                { QStringLiteral("/patients"), QStringLiteral("quillane.patients"), {} },
                { QStringLiteral("/patients/:patientId"), QStringLiteral("quillane.patients"), {} },
                { QStringLiteral("/meal-plans"), QStringLiteral("quillane.mealPlans"), {} },
                { QStringLiteral("/meal-plans/new"), QStringLiteral("quillane.newMealPlan"), editor, true },
                { QStringLiteral("/foods"), QStringLiteral("quillane.foods"), {} },
                { QStringLiteral("/settings"), QStringLiteral("settings.title"), {} },
            },
            [] {
                // The palette knows one patient with id "c1", so typing "ana" and pressing Return
                // goes to "/patients/c1".
                return QList<ui::PalettePatient> { { QStringLiteral("c1"), QStringLiteral("Ana Lima"), {} } };
            },
            [] { return QList<ui::PalettePlan> {}; },
            [](const QString &) { return std::optional<QString>(); },
            inbox,
            db.clock,
        };
        layout = new ui::Layout(std::move(deps), root);
        column->addWidget(layout);
        // Tray actions go through requestRoute, the same entry point the other navigations use, so
        // they face the guard too.
        tray = std::make_unique<host::Tray>(
            window, [this](const QString &path) { layout->requestRoute(path); }, [] {});
        window.show();
        // Key clicks and focus checks below need an active window, so construction waits until it
        // is.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    // No test here talks to the backend; the client gets a fixed local URL and key only so it can
    // be built.
    static backend::ClientOptions options()
    {
        backend::ClientOptions o;
        o.url = QUrl(QStringLiteral("http://127.0.0.1:9"));
        o.anonKey = QStringLiteral("anon");
        return o;
    }

    QString path() const { return layout->router().currentPath(); }
    // Null whenever the current screen is not an Editor, which lets QTRY_VERIFY wait for a new
    // one.
    Editor *editor() const { return qobject_cast<Editor *>(layout->router().currentScreen()); }
    ui::LeaveDialog &leave() const { return layout->leaveDialog(); }
    template<typename T = QPushButton> T *button(const char *name) const
    {
        return window.findChild<T *>(QString::fromLatin1(name));
    }

    // Opens a fresh editor and types into it, then moves the focus out of the text field.
    void dirtyEditor()
    {
        // Moving the focus to a sidebar button at the end puts later shortcuts outside a text
        // field, where Ctrl+N is honoured.
        layout->requestRoute(QStringLiteral("/meal-plans/new"));
        QTRY_VERIFY(editor());
        editor()->field->setFocus();
        QTest::keyClicks(editor()->field, QStringLiteral("Summer cut"));
        QVERIFY(guard.isDirty());
        button("patientsNavButton")->setFocus();
    }

    test::TempDatabase db;
    QNetworkAccessManager network;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    test::IdleSyncService sync;
    test::MemoryKeyValueStore keyValues;
    test::FakeConnectivity connectivity;
    stores::AuthStore auth;
    sync::RowFailureList rowFailures;
    stores::ProfileLanguage language;
    test::NoColorScheme noScheme;
    test::NoThemeApplier noApplier;
    stores::SettingsStore settings;
    stores::SyncStore syncStore;
    stores::InboxStore inbox;
    host::Dialog dialog;
    // Declared before `window`, so it outlives the editors that clear its handlers in their
    // destructors when the window tears down its children.
    ui::NavigationGuard guard;
    // Read by the save handler each time it runs, so a test may set it after the frame is built.
    bool saveSucceeds = true;
    int editorsBuilt = 0;
    host::MainWindow window;
    ui::ToastStack *toasts = nullptr;
    ui::Layout *layout = nullptr;
    // Declared last and so destroyed first, before the window it refers to.
    std::unique_ptr<host::Tray> tray;
};

} // namespace

class TstLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { i18n::Translator::instance().setLanguage(QStringLiteral("en")); }

    void sidebarWhileDirty()
    {
        Frame f;
        f.dirtyEditor();
        // The guard holds the click: the dialog opens, the path stays on the editor and the
        // patients button is not highlighted.
        QTest::mouseClick(f.button("patientsNavButton"), Qt::LeftButton);
        QTRY_VERIFY(f.leave().isOpen());
        QCOMPARE(f.path(), QStringLiteral("/meal-plans/new"));
        QCOMPARE(f.leave().findChild<QLabel *>(QStringLiteral("leaveBodyLabel"))->text(),
                 QStringLiteral(
                     "Leaving this page will discard your edits to “Summer cut”. It will not be sent to "
                     "your patient until you save."));
        // The highlight stays with the screen shown.
        QVERIFY(!f.button("patientsNavButton")->isChecked());

        // Keep Editing closes the dialog with the edit and dirty flag intact. Clicking the sidebar
        // again reopens it, and Discard then completes the navigation.
        QTest::mouseClick(f.leave().findChild<QPushButton *>(QStringLiteral("keepEditingButton")),
                          Qt::LeftButton);
        QVERIFY(!f.leave().isOpen());
        QCOMPARE(f.path(), QStringLiteral("/meal-plans/new"));
        QVERIFY(f.guard.isDirty());
        QCOMPARE(f.editor()->field->text(), QStringLiteral("Summer cut"));

        QTest::mouseClick(f.button("patientsNavButton"), Qt::LeftButton);
        QTRY_VERIFY(f.leave().isOpen());
        QTest::mouseClick(f.leave().findChild<QPushButton *>(QStringLiteral("discardButton")),
                          Qt::LeftButton);
        QCOMPARE(f.path(), QStringLiteral("/patients"));
        QVERIFY(!f.leave().isOpen());
        QVERIFY(f.button("patientsNavButton")->isChecked());
        QVERIFY(!f.button("dashboardNavButton")->isChecked());
    }

    // Ctrl+N on the new-plan editor itself: after "Discard" the editor starts empty.
    void newPlanShortcutOnTheEditor()
    {
        Frame f;
        f.dirtyEditor();
        // Sent to the focused sidebar button, so the shortcut counts as outside a text field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(f.leave().isOpen());
        QTest::mouseClick(f.leave().findChild<QPushButton *>(QStringLiteral("discardButton")),
                          Qt::LeftButton);
        // Discard rebuilds the editor for the same route: the counter reaches 2 and the new field
        // is empty and clean.
        QTRY_COMPARE(f.editorsBuilt, 2);
        QTRY_VERIFY(f.editor());
        QCOMPARE(f.editor()->field->text(), QString());
        QVERIFY(!f.guard.isDirty());
    }

    void saveFromTheLeaveDialog_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("saved") << true;
        QTest::newRow("failed") << false;
    }
    void saveFromTheLeaveDialog()
    {
        QFETCH(bool, succeeds);
        Frame f;
        f.saveSucceeds = succeeds;
        f.dirtyEditor();
        QTest::mouseClick(f.button("foodsNavButton"), Qt::LeftButton);
        QTRY_VERIFY(f.leave().isOpen());
        auto *save = f.leave().findChild<QPushButton *>(QStringLiteral("saveAndLeaveButton"));
        QVERIFY(save->isVisible());
        QTest::mouseClick(save, Qt::LeftButton);
        if (succeeds) {
            QTRY_COMPARE(f.path(), QStringLiteral("/foods"));
            QVERIFY(!f.leave().isOpen());
        } else {
            // On a failed save the test waits for saving to end, then checks that nothing moved:
            // dialog open, editor shown, still dirty.
            QTRY_VERIFY(!f.guard.isSaving());
            QVERIFY(f.leave().isOpen());
            QCOMPARE(f.path(), QStringLiteral("/meal-plans/new"));
            QVERIFY(f.editor());
            QVERIFY(f.guard.isDirty());
        }
    }

    // Sign-out removes drafts: a dirty editor is asked about before the sign-out question.
    void logOutWhileDirtyAsksFirst()
    {
        Frame f;
        f.dirtyEditor();
        // Cancel is queued as the answer to the log-out question that comes after the leave
        // dialog.
        f.dialog.answerNextMessage(QStringLiteral("Cancel"));
        QTest::mouseClick(f.button("logOutButton"), Qt::LeftButton);
        QTRY_VERIFY(f.leave().isOpen());
        // While the leave dialog is open no log-out question has been asked yet.
        QVERIFY(f.dialog.askedMessages().isEmpty());
        QTest::mouseClick(f.leave().findChild<QPushButton *>(QStringLiteral("discardButton")),
                          Qt::LeftButton);
        QTRY_COMPARE(f.dialog.askedMessages(),
                     QStringList { QStringLiteral("Are you sure you want to log out?") });
        // After Cancel the log-out button is enabled again.
        QTRY_VERIFY(f.button<ui::Button>("logOutButton")->isEnabled());
    }

    // In a text field only Ctrl+K works; outside one, Ctrl+N opens a new plan.
    void shortcutsAndTextFields()
    {
        Frame f;
        f.layout->requestRoute(QStringLiteral("/foods"));
        QTRY_VERIFY(f.layout->router().currentScreen());
        // A line edit placed on the foods screen gives a focused text field outside the editor.
        auto *field = new QLineEdit(f.layout->router().currentScreen());
        field->show();
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        // Ctrl+N is ignored inside the text field, while Ctrl+K still opens the palette and Escape
        // closes it.
        QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(f.path(), QStringLiteral("/foods"));
        QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY(f.layout->palette().isOpen());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!f.layout->palette().isOpen());

        f.button("foodsNavButton")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        // Nothing is dirty, so Ctrl+N from outside the field navigates straight to the editor.
        QTRY_COMPARE(f.path(), QStringLiteral("/meal-plans/new"));
    }

    void paletteNavigatesThroughTheGuard()
    {
        Frame f;
        f.dirtyEditor();
        f.layout->openPalette();
        QTest::keyClicks(f.layout->palette().queryField(), QStringLiteral("ana"));
        QTest::keyClick(f.layout->palette().queryField(), Qt::Key_Return);
        QTRY_VERIFY(f.leave().isOpen());
        QTest::mouseClick(f.leave().findChild<QPushButton *>(QStringLiteral("discardButton")),
                          Qt::LeftButton);
        QCOMPARE(f.path(), QStringLiteral("/patients/c1"));
        QVERIFY(f.button("patientsNavButton")->isChecked());
    }

    void trayRequestAsksFirst()
    {
        Frame f;
        f.dirtyEditor();
        // Triggering the tray action directly exercises the same requestRoute path a menu click
        // would.
        f.tray->menu()->findChild<QAction *>(QStringLiteral("trayPatientsAction"))->trigger();
        QTRY_VERIFY(f.leave().isOpen());
        QCOMPARE(f.path(), QStringLiteral("/meal-plans/new"));
        QTest::mouseClick(f.leave().findChild<QPushButton *>(QStringLiteral("discardButton")),
                          Qt::LeftButton);
        QCOMPARE(f.path(), QStringLiteral("/patients"));
        // Clean: the request goes straight through.
        f.tray->menu()->findChild<QAction *>(QStringLiteral("trayNewPlanAction"))->trigger();
        QTRY_COMPARE(f.path(), QStringLiteral("/meal-plans/new"));
        QVERIFY(!f.leave().isOpen());
    }

    // The close is held back while dirty; "Discard" closes the window and ends the protection.
    void closingTheWindowWhileDirty()
    {
        Frame f;
        f.dirtyEditor();
        // close() returns false because the close was refused, and the guard records a pending
        // close request.
        QVERIFY(!f.window.close());
        QVERIFY(f.window.isVisible());
        QTRY_VERIFY(f.leave().isOpen());
        QCOMPARE(f.guard.pending(), std::optional(LeaveRequest::close()));
        QTest::mouseClick(f.leave().findChild<QPushButton *>(QStringLiteral("discardButton")),
                          Qt::LeftButton);
        // Discard carries out the pending close and clears the dirty flag.
        QVERIFY(!f.window.isVisible());
        QVERIFY(!f.guard.isDirty());
    }

    // An inbox entry opens its screen through the guard like every other navigation.
    void inboxEntryAsksFirst()
    {
        Frame f;
        // Always true, so the notification is taken into the inbox.
        const auto stillCurrent = [] { return true; };
        test::runTask(f.inbox.receive(QStringLiteral("me"), QStringLiteral("patient_logged_meal"),
                                      { { QStringLiteral("patientName"), QStringLiteral("Ana") },
                                        { QStringLiteral("mealType"), QStringLiteral("lunch") } },
                                      stillCurrent));
        f.dirtyEditor();
        QTest::mouseClick(f.button<QToolButton>("notificationBell"), Qt::LeftButton);
        QTRY_VERIFY(f.layout->inboxDrawer().isOpen());
        QTest::mouseClick(
            f.layout->inboxDrawer().findChild<QPushButton *>(QStringLiteral("inboxEntryButton")),
            Qt::LeftButton);
        QTRY_VERIFY(f.leave().isOpen());
        // The drawer closes before the leave dialog asks, and the path stays on the editor until
        // Discard.
        QVERIFY(!f.layout->inboxDrawer().isOpen());
        QCOMPARE(f.path(), QStringLiteral("/meal-plans/new"));
        QTest::mouseClick(f.leave().findChild<QPushButton *>(QStringLiteral("discardButton")),
                          Qt::LeftButton);
        QCOMPARE(f.path(), QStringLiteral("/patients"));
    }

    void dashboardHighlightedOnlyOnTheIndex()
    {
        Frame f;
        // The dashboard button is highlighted only on "/". "/patients/c1" highlights patients, and
        // "/settings" highlights settings alone.
        QTRY_VERIFY(f.button("dashboardNavButton")->isChecked());
        f.layout->requestRoute(QStringLiteral("/patients/c1"));
        QVERIFY(!f.button("dashboardNavButton")->isChecked());
        QVERIFY(f.button("patientsNavButton")->isChecked());
        f.layout->requestRoute(QStringLiteral("/settings"));
        QVERIFY(f.button("settingsNavButton")->isChecked());
        QVERIFY(!f.button("patientsNavButton")->isChecked());
    }
};

QTEST_MAIN(TstLayout)
#include "tst_layout.moc"

// The link-invite panel, the actions of one invite and the two dialogs, driven by object name
// against a fake server and a fake clock: when the panel shows, what each row says, the countdown,
// copying with and without a known link, renewal of an expired invite, editing and deleting.

#include "backend/session_storage.h"
#include "backend/supabase_client.h"
#include "i18n/translator.h"
#include "stores/invite_store.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/fake_network.h"
#include "support/run_task.h"
#include "ui/kit/collapsible_card.h"
#include "ui/kit/fields.h"
#include "ui/kit/toast.h"
#include "ui/kit/widgets.h"
#include "ui/screens/link_invites.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace menvo;
using namespace Qt::StringLiterals;
using test::FakeResponse;

// Registers FakeResponse with Qt's meta-type system, which QTest::addColumn and QFETCH need before
// the data tables below can carry a canned answer per row.
Q_DECLARE_METATYPE(menvo::test::FakeResponse)

namespace {

// These paths are the routes the fake network matches. Each test registers an answer on a route
// before the action that calls it.
const QString kList = u"/rest/v1/professional_invites"_s;
const QString kCreate = u"/rest/v1/rpc/create_professional_invite"_s;
const QString kUpdate = u"/rest/v1/rpc/update_professional_invite_email"_s;
const QString kDelete = u"/rest/v1/rpc/delete_professional_invite"_s;
const QString kSend = u"/functions/v1/send-professional-invite"_s;

// Builds one row in the shape the list route returns. sent_at stays JSON null unless a send time
// is given, so a row with no sentAt reads as never emailed. created_at and service_type are fixed
// because no test reads them.
QJsonObject inviteRow(const QString &id, const QString &email, const QDateTime &expires,
                      const std::optional<QDateTime> &sentAt = std::nullopt, int sendCount = 0)
{
    return { { u"id"_s, id },
             { u"email"_s, email },
             { u"service_type"_s, u"nutrition"_s },
             { u"created_at"_s, u"2026-02-20T10:00:00+00:00"_s },
             { u"expires_at"_s, expires.toString(Qt::ISODate) },
             { u"sent_at"_s,
               sentAt ? QJsonValue(sentAt->toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null) },
             { u"send_count"_s, sendCount } };
}

QJsonArray linkAnswer(const QString &id)
{
    return { QJsonObject { { u"invite_id"_s, id },
                           { u"token"_s, u"tok-"_s + id },
                           { u"url"_s, u"https://menvo.test/invite/tok-"_s + id },
                           { u"expires_at"_s, u"2026-03-16T09:30:00+00:00"_s } } };
}

// Gathers every collaborator a panel needs, each one owned by value. The fields are built in
// declaration order: client takes storage, clock and network, and store takes client, clock and
// connectivity, so each of these must be declared after what it takes.
struct Rig
{
    // toasts is parented to window and listed after it, so the window exists when the stack is
    // built.
    Rig()
        : client(options(), storage, clock, &network),
          store(stores::InviteStore::Services { client, clock, connectivity }), toasts(&window)
    {
        window.resize(900, 700);
    }

    // Gives the client a fixed base URL and key. Every request then reaches the fake network
    // rather than a real host.
    static backend::ClientOptions options()
    {
        backend::ClientOptions o;
        o.url = QUrl(u"http://backend.test"_s);
        o.anonKey = u"anon-key"_s;
        return o;
    }

    // The panel on the window, shown, with its first load answered.
    ui::LinkInvitePanel *panel(const QJsonArray &rows)
    {
        // The list answer has to be in place before the panel is constructed, because constructing
        // the panel starts its first load.
        network.on("GET", kList, FakeResponse::json(200, rows));
        auto *p = new ui::LinkInvitePanel(store, toasts, &window);
        p->resize(800, 400);
        window.show();
        // The wait asks for exactly one list request and a finished load. qFatal stops the whole
        // run instead of failing just this test, so no later check runs against a half-loaded
        // panel.
        if (!QTest::qWaitFor([&] { return network.count("GET", kList) == 1 && !store.state().isLoading; }))
            qFatal("the panel's first load did not finish");
        return p;
    }

    // Collects the messages of the toasts the stack holds now, in the order it returns them. Tests
    // compare this whole list, so any extra toast makes the comparison fail.
    QStringList toastTexts() const
    {
        QStringList out;
        for (const ui::Toast *toast : toasts.toasts())
            out << toast->message();
        return out;
    }

    test::FakeClock clock;
    test::FakeConnectivity connectivity;
    test::FakeNetwork network;
    backend::MemorySessionStorage storage;
    backend::SupabaseClient client;
    stores::InviteStore store;
    QWidget window;
    ui::ToastStack toasts;
};

// findChild searches all descendants and returns the first match by object name. A missing name
// ends the run at once rather than handing a null pointer to the assertion that follows.
template<typename T> T *child(QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child named %s", name);
    return found;
}

// Rows on display: a replaced row is hidden at once and deleted later, while a new one is shown by
// its layout on the next turn of the event loop.
QList<QWidget *> rowsOf(QWidget *panel)
{
    QList<QWidget *> shown;
    for (QWidget *row : panel->findChildren<QWidget *>(u"inviteRow"_s)) {
        // WA_WState_ExplicitShowHide is set only once show() or hide() has been called on the
        // widget. So a new row not yet shown by its layout still counts, while a row hidden
        // explicitly does not.
        if (!(row->testAttribute(Qt::WA_WState_ExplicitShowHide) && row->isHidden()))
            shown << row;
    }
    return shown;
}

QWidget *rowFor(QWidget *panel, const QString &id)
{
    for (QWidget *row : rowsOf(panel)) {
        // Rows are matched by their "inviteId" dynamic property, not by their position in the
        // list.
        if (row->property("inviteId").toString() == id)
            return row;
    }
    // qFatal ends the process, so the return below is never reached.
    qFatal("no row for invite %s", qPrintable(id));
    return nullptr;
}

// The text of a label its owner shows (an empty label is hidden).
QString shownText(QLabel *label)
{
    return label->isHidden() ? QString() : label->text();
}

} // namespace

class TstLinkInvites : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function. It resets the language because followsTheLanguage switches
    // to Spanish, and every other expected text is English.
    void init() { i18n::Translator::instance().setLanguage(u"en"_s); }

    // In the offline failure case the panel is hidden but the status text is still expected.
    // shownText checks only whether the label itself is hidden, not whether any of its parents
    // are.
    void panelShowsWhatTheLoadLeft_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("invites");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("status");
        QTest::newRow("invites") << true << false << 2 << true << "";
        QTest::newRow("none") << true << false << 0 << false << "";
        QTest::newRow("failed online") << true << true << 0 << true << "Couldn't load your link invites.";
        QTest::newRow("failed offline")
            << false << true << 0 << false
            << "You're offline. Invites are sent online only, and nothing is queued for later.";
    }
    // Builds the panel by hand rather than through Rig::panel. Connectivity and a possibly failing
    // answer must be set before construction starts the first load.
    void panelShowsWhatTheLoadLeft()
    {
        QFETCH(bool, online);
        QFETCH(bool, fails);
        QFETCH(int, invites);
        Rig rig;
        rig.connectivity.online = online;
        QJsonArray rows;
        for (int i = 0; i < invites; ++i)
            rows << inviteRow(u"i%1"_s.arg(i), u"p%1@example.test"_s.arg(i), rig.clock.now().addDays(5));
        rig.network.on("GET", kList,
                       fails ? FakeResponse::json(500, QJsonObject { { u"message"_s, u"boom"_s } })
                             : FakeResponse::json(200, rows));
        auto *panel = new ui::LinkInvitePanel(rig.store, rig.toasts, &rig.window);
        rig.window.show();
        QTRY_VERIFY(!rig.store.state().isLoading);
        QCOMPARE(rig.store.state().loadFailed, fails);
        QTEST(panel->isVisibleTo(&rig.window), "visible");
        QTEST(shownText(child<QLabel>(panel, "linkInvitesStatusLabel")), "status");
        QCOMPARE(rowsOf(panel).size(), invites);
        QCOMPARE(panel->card()->toggle()->text(), u"Invites by link or email"_s);
        // The count badge appears only when at least one invite loaded. This holds both for an
        // empty list and for a failed load.
        QCOMPARE(panel->card()->countBadge()->isVisibleTo(panel), invites > 0);
        // Folded, the panel still says what went wrong.
        panel->card()->setExpanded(false);
        QLabel *status = child<QLabel>(panel, "linkInvitesStatusLabel");
        // For the rows that expect an empty status, a label that is not visible inside the folded
        // card yields an empty string, so it matches.
        QTEST(status->isVisibleTo(panel) ? status->text() : QString(), "status");
    }

    // A sendCount of -1 only marks the expired case. The meta line joins the send count and the
    // expiry with " · ".
    void rowSaysWhoWhenAndHowOften_data()
    {
        QTest::addColumn<int>("sendCount");
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QString>("sendLabel");
        QTest::newRow("never") << 0 << "Not emailed yet · Expires Mar 6, 2026"
                               << "Send by email";
        QTest::newRow("once") << 1 << "Emailed once · Expires Mar 6, 2026"
                              << "Send again";
        QTest::newRow("three") << 3 << "Emailed 3 times · Expires Mar 6, 2026"
                               << "Send again";
        // A past date is no expiry to come.
        QTest::newRow("expired") << -1 << "Not emailed yet · Expired"
                                 << "Send by email";
    }
    void rowSaysWhoWhenAndHowOften()
    {
        QFETCH(int, sendCount);
        Rig rig;
        const QDateTime sent = rig.clock.now().addDays(-1);
        // A fixed expiry date keeps the formatted text stable ("Mar 6, 2026"). The expired case
        // uses a time one minute before the fake now.
        const QDateTime expires = sendCount < 0
            ? rig.clock.now().addSecs(-60)
            : QDateTime(QDate(2026, 3, 6), QTime(10, 0), QTimeZone::utc());
        auto *panel = rig.panel(
            { inviteRow(u"i1"_s, u"<b>ana</b>@example.test"_s, expires,
                        sendCount > 0 ? std::optional(sent) : std::nullopt, std::max(0, sendCount)) });
        QWidget *row = rowFor(panel, u"i1"_s);
        QLabel *email = child<QLabel>(row, "inviteEmailLabel");
        QCOMPARE(email->text(), u"<b>ana</b>@example.test"_s);
        // With plain-text format the tags in the address are shown as literal characters instead
        // of being rendered as markup.
        QCOMPARE(email->textFormat(), Qt::PlainText);
        QTEST(child<QLabel>(row, "inviteMetaLabel")->text(), "meta");
        QTEST(child<QPushButton>(row, "sendEmailButton")->text(), "sendLabel");
    }

    void countdownRunsOutAfterAnEmail()
    {
        Rig rig;
        // The e-mail went out 299 s ago and the cooldown is 300 s (see the five minutes right
        // after a send), so 1 s remains and the hint reads "Available in 1 s".
        auto *panel = rig.panel({ inviteRow(u"i1"_s, u"ana@example.test"_s, rig.clock.now().addDays(5),
                                            rig.clock.now().addSecs(-299), 1) });
        QWidget *row = rowFor(panel, u"i1"_s);
        auto *send = child<QPushButton>(row, "sendEmailButton");
        auto *actions = child<ui::InviteActions>(row, "inviteActions");
        QVERIFY(!send->isEnabled());
        QCOMPARE(shownText(child<QLabel>(row, "inviteHintLabel")), u"Available in 1 s"_s);
        QVERIFY(actions->tickTimer().isActive());
        // The fake clock moves on, but the row notices only when its real one-second timer next
        // fires and reads that clock again. That is why the wait below allows 3 s.
        rig.clock.advanceSeconds(1);
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), 3000); // the next tick of the one-second timer
        QCOMPARE(shownText(child<QLabel>(row, "inviteHintLabel")), QString());
        // When the cooldown ends, the timer stops instead of ticking on.
        QVERIFY(!actions->tickTimer().isActive());
    }

    void sendingTellsTheOutcome()
    {
        Rig rig;
        auto *panel = rig.panel({ inviteRow(u"i1"_s, u"ana@example.test"_s, rig.clock.now().addDays(5)) });
        // The toast text comes from recipientMasked in the answer, not from the address stored on
        // the row.
        rig.network.on("POST", kSend,
                       FakeResponse::json(200,
                                          QJsonObject { { u"delivery"_s, u"resend"_s },
                                                        { u"recipientMasked"_s, u"a***@example.test"_s } }));
        child<QPushButton>(rowFor(panel, u"i1"_s), "sendEmailButton")->click();
        QTRY_COMPARE(rig.toastTexts(), QStringList { u"Invite emailed to a***@example.test."_s });
        // The row now counts the e-mail and waits out the cooldown.
        QWidget *row = rowFor(panel, u"i1"_s);
        // section() keeps the text before the first " · ", so only the send count is compared and
        // the expiry date is ignored.
        QTRY_COMPARE(child<QLabel>(row, "inviteMetaLabel")->text().section(u" · "_s, 0, 0),
                     u"Emailed once"_s);
        // Right after a send the full 300 s cooldown remains, and it is shown rounded as minutes.
        QCOMPARE(shownText(child<QLabel>(row, "inviteHintLabel")), u"Available in 5 min"_s);
        QVERIFY(!child<QPushButton>(row, "sendEmailButton")->isEnabled());
    }

    void copyFetchesTheLinkWhenNoneIsKnown()
    {
        Rig rig;
        auto *panel = rig.panel({ inviteRow(u"i1"_s, u"ana@example.test"_s, rig.clock.now().addDays(5)) });
        rig.network.on("POST", kCreate, FakeResponse::json(200, linkAnswer(u"i1"_s)));
        // Clearing the clipboard first makes sure the comparison reads this copy and not text left
        // by an earlier test.
        QApplication::clipboard()->clear();
        child<QPushButton>(rowFor(panel, u"i1"_s), "copyLinkButton")->click();
        QTRY_COMPARE(rig.toastTexts(), QStringList { u"Link copied"_s });
        QCOMPARE(QApplication::clipboard()->text(), u"https://menvo.test/invite/tok-i1"_s);
        // The create request body carries the row's address in p_email. That is how the link for
        // an existing invite is fetched.
        QCOMPARE(rig.network.requestsTo("POST", kCreate).value(0).jsonObject().value(u"p_email"_s).toString(),
                 u"ana@example.test"_s);
        // A second copy uses the known link.
        child<QPushButton>(rowFor(panel, u"i1"_s), "copyLinkButton")->click();
        // Still one create request: the link learned by the first copy is reused, and the
        // clipboard is filled without a network call.
        QCOMPARE(rig.network.count("POST", kCreate), 1);
    }

    void offlineCopiesAKnownLinkButSendsNothing()
    {
        Rig rig;
        // The invite is created through the store while still online, so the store already knows
        // i9's link before the panel exists. A list answer is registered as well, in case creation
        // asks for the list.
        rig.network.on("POST", kCreate, FakeResponse::json(200, linkAnswer(u"i9"_s)));
        rig.network.on("GET", kList, FakeResponse::json(200, QJsonArray {}));
        QVERIFY(test::runTask(rig.store.createInvite(u"ana@example.test"_s)).ok);
        auto *panel = rig.panel({ inviteRow(u"i9"_s, u"ana@example.test"_s, rig.clock.now().addDays(14)) });
        rig.connectivity.online = false;
        // Changing the flag alone is not enough. The changed signal is what makes the panel and
        // the rows re-read connectivity.
        Q_EMIT rig.connectivity.changed(false);
        QWidget *row = rowFor(panel, u"i9"_s);
        QVERIFY(child<QPushButton>(row, "copyLinkButton")->isEnabled());
        QVERIFY(!child<QPushButton>(row, "sendEmailButton")->isEnabled());
        QVERIFY(!child<QPushButton>(row, "editInviteEmailButton")->isEnabled());
        QVERIFY(!child<QPushButton>(row, "deleteInviteButton")->isEnabled());
        QCOMPARE(shownText(child<QLabel>(row, "inviteHintLabel")),
                 u"Reconnect to send. Nothing is queued."_s);
        QCOMPARE(shownText(child<QLabel>(panel, "linkInvitesStatusLabel")),
                 u"You're offline. Invites are sent online only, and nothing is queued for later."_s);
        child<QPushButton>(row, "copyLinkButton")->click();
        QCOMPARE(QApplication::clipboard()->text(), u"https://menvo.test/invite/tok-i9"_s);
        // Copying a known link needs no network, while sending is refused outright rather than
        // queued for later.
        QCOMPARE(rig.network.count("POST", kSend), 0);
    }

    void expiredInviteOffersOnlyANewLink()
    {
        Rig rig;
        // The invite expired one second before the fake now. That is enough for the row to offer
        // only a new link.
        auto *panel = rig.panel({ inviteRow(u"old"_s, u"ana@example.test"_s, rig.clock.now().addSecs(-1)) });
        QWidget *row = rowFor(panel, u"old"_s);
        QVERIFY(!child<QPushButton>(row, "copyLinkButton")->isVisibleTo(row));
        QVERIFY(!child<QPushButton>(row, "sendEmailButton")->isVisibleTo(row));
        QCOMPARE(shownText(child<QLabel>(row, "inviteHintLabel")),
                 u"This invite expired. Create a new link to invite them again."_s);
        rig.network.on("POST", kCreate, FakeResponse::json(200, linkAnswer(u"new"_s)));
        // The create and list answers are swapped in after the first load, so the first load saw
        // "old" and the reload sees only "new".
        rig.network.on(
            "GET", kList,
            FakeResponse::json(
                200, QJsonArray { inviteRow(u"new"_s, u"ana@example.test"_s, rig.clock.now().addDays(14)) }));
        child<QPushButton>(row, "newLinkButton")->click();
        // Two list requests means the first load plus the reload that follows the renewal.
        QTRY_COMPARE(rig.network.count("GET", kList), 2); // reloaded after the renewal
        QTRY_VERIFY(!rig.store.state().isLoading);
        // The old row is hidden at once and deleted later, and rowsOf skips it, so only the new
        // row is counted.
        QTRY_COMPARE(rowsOf(panel).size(), 1);
        QWidget *fresh = rowFor(panel, u"new"_s);
        QVERIFY(child<QPushButton>(fresh, "copyLinkButton")->isVisibleTo(fresh));
    }

    void editEmail_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("toasts");
        const FakeResponse ok = FakeResponse::json(200, linkAnswer(u"i1"_s));
        QTest::newRow("invalid") << "not-an-address" << ok << 0 << false
                                 << "Please enter a valid email address." << QStringList();
        QTest::newRow("unchanged") << "  ANA@example.test " << ok << 0 << true << "" << QStringList();
        QTest::newRow("changed") << " Bea@Example.test" << ok << 1 << true << ""
                                 << QStringList { u"Email updated. The previous link no longer works."_s };
        // A 400 answer carrying code P0001 and message ACCOUNT_EXISTS becomes a message shown in
        // the dialog. The dialog stays open and no toast appears.
        QTest::newRow("refused")
            << "bea@example.test"
            << FakeResponse::json(
                   400, QJsonObject { { u"code"_s, u"P0001"_s }, { u"message"_s, u"ACCOUNT_EXISTS"_s } })
            << 1 << false << "This address already has an account. Invite them directly from the add screen."
            << QStringList();
    }
    void editEmail()
    {
        QFETCH(QString, typed);
        QFETCH(FakeResponse, answer);
        QFETCH(int, requests);
        QFETCH(bool, closes);
        Rig rig;
        auto *panel = rig.panel({ inviteRow(u"i1"_s, u"ana@example.test"_s, rig.clock.now().addDays(5)) });
        rig.network.on("POST", kUpdate, answer);
        child<QPushButton>(rowFor(panel, u"i1"_s), "editInviteEmailButton")->click();
        ui::EditInviteEmailDialog *dialog = panel->editDialog();
        QVERIFY(dialog && dialog->isOpen());
        QCOMPARE(dialog->emailField()->text(), u"ana@example.test"_s);
        // Key events reach the field only once the window is active, so the test waits for
        // activation before typing.
        QApplication::setActiveWindow(&rig.window);
        QVERIFY(QTest::qWaitForWindowActive(&rig.window));
        dialog->emailField()->setFocus();
        // Selecting all first lets the typed text replace the prefilled address instead of being
        // appended to it.
        dialog->emailField()->selectAll();
        QTest::keyClicks(dialog->emailField(), typed);
        QTest::keyClick(dialog->emailField(), Qt::Key_Return);
        QTRY_COMPARE(rig.network.count("POST", kUpdate), requests);
        if (closes) {
            // editDialog() returns null once the dialog has closed.
            QTRY_VERIFY(!panel->editDialog());
        } else {
            // A refused answer arrives asynchronously, so the test waits for the error label to
            // fill before checking its text.
            QTRY_VERIFY(!child<QLabel>(dialog, "inviteEmailErrorLabel")->text().isEmpty());
            QVERIFY(dialog->isOpen());
            QTEST(shownText(child<QLabel>(dialog, "inviteEmailErrorLabel")), "error");
        }
        QTEST(rig.toastTexts(), "toasts");
        if (requests)
            QCOMPARE(
                rig.network.requestsTo("POST", kUpdate).value(0).jsonObject().value(u"p_email"_s).toString(),
                u"bea@example.test"_s);
    }

    // "Already used" counts as gone: the row disappears with its own toast. A server error keeps
    // the row and shows the generic toast.
    void deleteAsksFirst_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("rowsLeft");
        QTest::newRow("deleted") << FakeResponse::json(
            200, QJsonArray { QJsonObject { { u"invite_id"_s, u"i1"_s } } })
                                 << "Invite deleted." << 0;
        QTest::newRow("already used")
            << FakeResponse::json(400, QJsonObject { { u"message"_s, u"INVITE_ALREADY_USED"_s } })
            << "This invite was already used." << 0;
        QTest::newRow("server error") << FakeResponse::json(500, QJsonObject { { u"message"_s, u"boom"_s } })
                                      << "Something went wrong. Please try again." << 1;
    }
    void deleteAsksFirst()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(QString, toast);
        QFETCH(int, rowsLeft);
        Rig rig;
        auto *panel =
            rig.panel({ inviteRow(u"i1"_s, u"<i>ana</i>@example.test"_s, rig.clock.now().addDays(5)) });
        rig.network.on("POST", kDelete, answer);
        child<QPushButton>(rowFor(panel, u"i1"_s), "deleteInviteButton")->click();
        ui::DeleteInviteDialog *dialog = panel->deleteDialog();
        QVERIFY(dialog && dialog->isOpen());
        QLabel *description = child<QLabel>(dialog, "confirmDescriptionLabel");
        // The address is shown as literal text inside the sentence, and the markup in it is not
        // rendered.
        QCOMPARE(description->text(), u"The link sent to <i>ana</i>@example.test will stop working."_s);
        QCOMPARE(description->textFormat(), Qt::PlainText);
        QCOMPARE(child<QPushButton>(dialog, "keepInviteButton")->text(), u"Keep invite"_s);
        // Opening the dialog alone sends nothing. The delete request goes out only on
        // confirmation.
        QCOMPARE(rig.network.count("POST", kDelete), 0);
        child<QPushButton>(dialog, "deleteInviteConfirmButton")->click();
        QTRY_COMPARE(rig.toastTexts(), QStringList { toast });
        QTRY_COMPARE(rowsOf(panel).size(), rowsLeft);
    }

    void deleteIsRefusedOffline()
    {
        Rig rig;
        auto *panel = rig.panel({ inviteRow(u"i1"_s, u"ana@example.test"_s, rig.clock.now().addDays(5)) });
        child<QPushButton>(rowFor(panel, u"i1"_s), "deleteInviteButton")->click();
        ui::DeleteInviteDialog *dialog = panel->deleteDialog();
        rig.connectivity.online = false;
        Q_EMIT rig.connectivity.changed(false);
        // The confirm button follows connectivity while the dialog is open, and it is enabled
        // again as soon as the connection returns.
        QVERIFY(!child<QPushButton>(dialog, "deleteInviteConfirmButton")->isEnabled());
        rig.connectivity.online = true;
        Q_EMIT rig.connectivity.changed(true);
        QVERIFY(child<QPushButton>(dialog, "deleteInviteConfirmButton")->isEnabled());
        // Coming back online also reloads the list, which makes it the second list request.
        QTRY_COMPARE(rig.network.count("GET", kList), 2); // the connection came back: loaded again
    }

    void followsTheLanguage()
    {
        Rig rig;
        auto *panel = rig.panel({ inviteRow(u"i1"_s, u"ana@example.test"_s, rig.clock.now().addDays(5)) });
        // Rows already on screen are expected to retranslate in place. Expected texts are looked
        // up with trIn rather than written out in Spanish.
        i18n::Translator::instance().setLanguage(u"es"_s);
        QWidget *row = rowFor(panel, u"i1"_s);
        QCOMPARE(panel->card()->toggle()->text(), i18n::trIn(u"es"_s, u"invites.pendingByLinkTitle"_s));
        QCOMPARE(child<QPushButton>(row, "copyLinkButton")->text(),
                 i18n::trIn(u"es"_s, u"invites.copyLink"_s));
        QVERIFY(child<QLabel>(row, "inviteMetaLabel")
                    ->text()
                    .startsWith(i18n::trIn(u"es"_s, u"invites.notEmailed"_s)));
        // This guards the test itself: if the Spanish text equalled the English text, the checks
        // above would pass even without any retranslation.
        QVERIFY(i18n::trIn(u"es"_s, u"invites.copyLink"_s) != i18n::trIn(u"en"_s, u"invites.copyLink"_s));
    }
};

// QTEST_MAIN creates the QApplication that widgets need and runs each private slot as a test. The
// moc include is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstLinkInvites)
#include "tst_link_invites.moc"

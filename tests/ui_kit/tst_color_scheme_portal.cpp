/*
 * Runs PortalColorScheme against a private D-Bus daemon, with FakePortal registered under the
 * class's own service name and object path. FakePortal answers Read and emits SettingChanged. With
 * no such service on the bus, prefersDark returns whatever the fallback callback gives, including
 * no value. With the fake registered, the client reads color-scheme 1 asynchronously and reports
 * dark, then follows the signals. A value of 2 reads as light, a signal from another namespace is
 * ignored, and 0 hands the choice back to the fallback. Each test opens named connections and
 * disconnects them by name.
 */
#include "support/private_bus.h"
#include "ui/kit/color_scheme_portal.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

using menvo::ui::PortalColorScheme;

// Stands in for xdg-desktop-portal's settings interface on a private bus.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Returned by Read for the appearance color-scheme key; at 1 the client reports dark.
    uint scheme = 1;

public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme))); // the portal's double wrap
        // Any other namespace or key gets an empty string, so only that one pair carries a value.
        return QDBusVariant(QVariant(QString()));
    }

Q_SIGNALS:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
};

class TstColorSchemePortal : public QObject
{
    Q_OBJECT
    menvo::test::PrivateBus bus_;
    QString address;

private Q_SLOTS:
    void initTestCase()
    {
        // Every test needs the bus address, so without a daemon the whole case is skipped rather
        // than failed.
        if (!bus_.start())
            QSKIP("no private D-Bus daemon (dbus-daemon is not installed)");
        address = bus_.address();
    }

    void withoutAPortalThePaletteDecides()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("alone"));
        PortalColorScheme light(bus, [] { return std::optional(false); });
        QCOMPARE(light.prefersDark(), std::optional(false));
        PortalColorScheme silent(bus, [] { return std::optional<bool>(); });
        QCOMPARE(silent.prefersDark(), std::nullopt);
        QDBusConnection::disconnectFromBus(QStringLiteral("alone"));
    }

    void readsAndFollowsThePortal()
    {
        QDBusConnection serverBus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
        FakePortal portal;
        QVERIFY(
            serverBus.registerObject(PortalColorScheme::kPath, &portal,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(serverBus.registerService(PortalColorScheme::kService));

        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        PortalColorScheme scheme(bus, [] { return std::optional(false); });
        QSignalSpy changed(&scheme, &PortalColorScheme::changed);
        // QTRY because the first Read answer arrives asynchronously, and prefersDark depends on
        // it.
        QTRY_COMPARE(scheme.portalValue(), std::optional(1u));
        QCOMPARE(scheme.prefersDark(), std::optional(true));

        Q_EMIT portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                     QStringLiteral("color-scheme"), QDBusVariant(QVariant(2u)));
        QTRY_COMPARE(scheme.prefersDark(), std::optional(false));
        // Same key under another namespace: it must not change the value or emit changed, which
        // the count of 3 below confirms.
        Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"),
                                     QStringLiteral("color-scheme"), QDBusVariant(QVariant(1u)));
        Q_EMIT portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                     QStringLiteral("color-scheme"),
                                     QDBusVariant(QVariant(0u))); // no preference: the palette decides
        QTRY_COMPARE(scheme.portalValue(), std::optional(0u));
        QCOMPARE(scheme.prefersDark(), std::optional(false));
        QCOMPARE(changed.count(), 3); // the first answer, then two changes of our key
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }
};

QTEST_GUILESS_MAIN(TstColorSchemePortal)
#include "tst_color_scheme_portal.moc"

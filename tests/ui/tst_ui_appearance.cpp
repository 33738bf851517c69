// The reduce-motion setting read from the settings portal: a portal double on the test's private
// session bus says "enable-animations" is false, so motion is reduced and the launch view's
// brand stands still.
#include "support/bus_service.h"
#include "ui_rig.h"

#include "ui/appearance.h"

#include <QDBusVariant>
#include <QQuickItem>
#include <QProcessEnvironment>
#include <QTest>

using velmora::test::BusService;
using velmora::test::UiRig;
using velmora::ui::Appearance;

// org.freedesktop.portal.Settings with the one key the application reads.
class PortalSettingsDouble : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    QStringList reads;

public slots:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        reads << nameSpace + QLatin1Char(' ') + key;
        // Older portals wrap the value twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(false)));
    }
};

class TstUiAppearance : public QObject {
    Q_OBJECT

    PortalSettingsDouble portal;
    BusService service{QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop")};

private slots:
    void initTestCase()
    {
        UiRig::prepareProcess();
        const QString address = QProcessEnvironment::systemEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY2(!address.isEmpty(), "runs on a private session bus (dbus-run-session)");
        QString error;
        QVERIFY2(service.start(address, &portal, &error), qPrintable(error));
    }

    void animationsOffReducesMotion()
    {
        Appearance &appearance = Appearance::instance();
        QVERIFY(QTest::qWaitFor([&] { return appearance.reduceMotion(); }, 5000));
        QCOMPARE(portal.reads, QStringList{"org.gnome.desktop.interface enable-animations"});
        UiRig rig;
        QVERIFY(rig.load(QStringLiteral("LaunchView")));
        QCOMPARE(rig.find(QStringLiteral("launchTurn"))->property("running").toBool(), false);
        QVERIFY(rig.item(QStringLiteral("launchProgress"))->property("running").toBool());
        rig.verifyNoWarnings();
    }
};

QTEST_MAIN(TstUiAppearance)
#include "tst_ui_appearance.moc"

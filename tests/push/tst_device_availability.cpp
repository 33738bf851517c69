// The per-device offline marker and the current device's check over the in-memory keychain:
// stored form, fail-open reads and the cached device id that a saved or wiped session drops.
#include "push_rig.h"

#include "push/device_availability.h"

#include "storage/session_vault.h"
#include "storage/storage_rig.h"

#include <QFile>
#include <QTest>

using namespace velmora;
using namespace velmora::push;
using velmora::storage::KeychainSessionVault;
using velmora::test::StorageRig;
using Op = storage::MemoryKeychainBackend::Operation;

namespace {

// Checks how an offline marker, stored per device id, combines with the device id found in the
// keychain's session item. Tests put that item in place directly or save it through the session
// vault, mark a device offline and ask whether the current device is offline. A missing, malformed
// or unreadable session must give "not offline". The later tests follow the cached device id: the
// keychain's call log shows how often it is read, and changes of the session show when it is
// dropped.
const QString kSession = QString::fromLatin1(KeychainSessionVault::sessionAccount);

api::MobileSession session(const QString &deviceId)
{
    return test::PushRig::sessionOf(deviceId);
}

// Counts the log entries that contain a copy of the session account. The log also holds calls made
// during setup, so clear it first when an exact count matters.
int sessionReads(const StorageRig &rig)
{
    return rig.keychain->calls().filter("copy " + kSession).size();
}

}  // namespace

class TstDeviceAvailability : public QObject {
    Q_OBJECT
private slots:
    void markersAreStoredPerDevice()
    {
        StorageRig rig;
        const QString path = test::makeTempDir("velmora-availability") + "/Velmora.conf";
        UserDefaults defaults(path);
        VelmoraDeviceAvailability availability(&defaults, *rig.store);
        availability.setOffline(true, "dev-A");
        QVERIFY(availability.isOffline("dev-A"));
        // A marker for one device must not leak to another, even though both share one defaults
        // object.
        QVERIFY(!availability.isOffline("dev-B"));
        availability.setOffline(false, "dev-A");
        QVERIFY(!availability.isOffline("dev-A"));
        availability.setOffline(true, "dev-B");
        // The file is opened directly below, so the values must have reached the disk by then.
        defaults.sync();

        // One Bool per device in the settings file; false is kept, not removed.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains("velmora.app.device-offline-v1.dev-A=false"), text.constData());
        QVERIFY2(text.contains("velmora.app.device-offline-v1.dev-B=true"), text.constData());
    }

    void withoutDefaultsTheMarkersLiveInMemory()
    {
        StorageRig rig;
        // The rig has user defaults, but they are deliberately not handed over. The last check
        // proves that the marker did not reach them.
        VelmoraDeviceAvailability availability(nullptr, *rig.store);
        availability.setOffline(true, "dev-A");
        QVERIFY(availability.isOffline("dev-A"));
        availability.setOffline(false, "dev-A");
        QVERIFY(!availability.isOffline("dev-A"));
        QVERIFY(!rig.defaults->contains("velmora.app.device-offline-v1.dev-A"));
    }

    void currentDevice_data()
    {
        QTest::addColumn<QByteArray>("item");  // empty: no session item
        QTest::addColumn<bool>("offline");
        // The first four rows yield no usable device id and so count as available. The last two
        // have a valid id and differ just in whether it is the marked one.
        QTest::newRow("no session") << QByteArray() << false;
        QTest::newRow("not json") << QByteArray("xx") << false;
        QTest::newRow("no device id") << QByteArray(R"({"sessionId":"s"})") << false;
        QTest::newRow("device id not text") << QByteArray(R"({"deviceId":7})") << false;
        QTest::newRow("offline device") << QByteArray(R"({"deviceId":"dev-A"})") << true;
        QTest::newRow("another device") << QByteArray(R"({"deviceId":"dev-B"})") << false;
    }

    void currentDevice()
    {
        QFETCH(QByteArray, item);
        QFETCH(bool, offline);
        StorageRig rig;
        if (!item.isEmpty())
            rig.put(kSession, item);
        VelmoraDeviceAvailability availability(rig.defaults.get(), *rig.store);
        // dev-A is marked in every row, so a false result comes from the session lookup and not
        // from a missing marker.
        availability.setOffline(true, "dev-A");
        QCOMPARE(availability.isCurrentDeviceOffline(), offline);
    }

    void keychainFailureCountsAsAvailableAndIsAskedAgain()
    {
        StorageRig rig;
        rig.put(kSession, R"({"deviceId":"dev-A"})");
        VelmoraDeviceAvailability availability(rig.defaults.get(), *rig.store);
        availability.setOffline(true, "dev-A");
        // The failure is limited to copying the session item; the marker for dev-A stays set
        // throughout. The failed read must not be cached as "no device", or the check after
        // clearFailures() would still say available.
        rig.keychain->failWith(Op::Copy, storage::keychain_status::interactionNotAllowed, kSession);
        QVERIFY(!availability.isCurrentDeviceOffline());
        rig.keychain->clearFailures();
        QVERIFY(availability.isCurrentDeviceOffline());
    }

    void theDeviceIdIsReadOnceUntilTheSessionChanges()
    {
        StorageRig rig;
        QVERIFY(rig.store->resetOnFirstRun());
        KeychainSessionVault vault(*rig.store, *rig.defaults);
        VelmoraDeviceAvailability availability(rig.defaults.get(), *rig.store);
        availability.setOffline(true, "dev-B");

        vault.save(session("dev-A"));
        // Drops the calls made by the reset and the save, so the count below covers the five
        // checks alone. The first check reads the item and the other four reuse the id, which
        // gives 1.
        rig.keychain->clearCalls();
        for (int i = 0; i < 5; ++i)
            QVERIFY(!availability.isCurrentDeviceOffline());
        QCOMPARE(sessionReads(rig), 1);

        // A saved session changes the device id used next.
        vault.save(session("dev-B"));
        // dev-B was marked offline at the start. If the cached dev-A had survived the save, this
        // would be false.
        QVERIFY(availability.isCurrentDeviceOffline());
        QVERIFY(availability.isCurrentDeviceOffline());

        // A completed sign-out wipe drops it too: no session, available.
        rig.defaults->setValue(KeychainSessionVault::pendingLogoutKey, true);
        vault.completePendingLogout();
        QVERIFY(!availability.isCurrentDeviceOffline());
    }

    void theFirstRunResetMakesItReadAgain()
    {
        StorageRig rig;
        rig.put(kSession, R"({"deviceId":"dev-A"})");
        VelmoraDeviceAvailability availability(rig.defaults.get(), *rig.store);
        availability.setOffline(true, "dev-A");
        // Besides checking the marker, this call makes the object cache dev-A. Without it, the
        // check after the reset would be a first read and prove nothing about dropping the cache.
        QVERIFY(availability.isCurrentDeviceOffline());
        // The reset removes what an earlier installation left, the stale session included.
        QVERIFY(rig.store->resetOnFirstRun());
        QVERIFY(!availability.isCurrentDeviceOffline());
    }
};

QTEST_GUILESS_MAIN(TstDeviceAvailability)
#include "tst_device_availability.moc"

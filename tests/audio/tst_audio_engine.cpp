// The selection model with the real engine adapter as its backend, against a private sound
// server with the sinks "speaker" (default) and "headset" and the source "mic".
#include "audio/audio_devices.h"
#include "platform/user_defaults.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTest>

using namespace velmora;
using namespace velmora::audio;
using namespace velmora::telephony;

namespace {

class PlainAudioSession final : public CallAudioSession {
public:
    void setCategory(Category, Mode, unsigned) override {}
};

ResourceBundle trustBundle()
{
    static const QString folder = [] {
        const QString dir = test::makeTempDir("trust");
        QFile::copy(test::TestPki::shared().caFile, dir + "/VelmoraSipTrust.pem");
        return dir;
    }();
    return ResourceBundle({folder});
}

QStringList ids(const QList<MacAudioDevice> &devices)
{
    QStringList out;
    for (const MacAudioDevice &d : devices)
        out << d.id;
    return out;
}

}  // namespace

class TstAudioEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::isolateUserDefaults(); }

    // A choice reaches the engine and is saved; a saved output that disappears is shown as
    // such while the engine falls back to the default.
    void choicesGoThroughTheEngine()
    {
        test::PulseFixture pulse;
        QString error;
        QVERIFY2(pulse.start(&error), qPrintable(error));
        UserDefaults::standard().remove(MacAudioDevices::inputKey);
        UserDefaults::standard().remove(MacAudioDevices::outputKey);

        auto model = std::make_unique<MacAudioDevices>(false, UserDefaults::standard(),
                                                       std::weak_ptr<MacAudioNativeBackend>(),
                                                       MacAudioDevices::InventoryProvider(), false);
        PlainAudioSession session;
        BaresipEngine::Options options;
        options.audioModel = [m = model.get()]() -> MacAudioDevices & { return *m; };
        options.report.emplace();
        options.report->microphonePermissionGranted = [] { return true; };
        options.report->loadSession = [] { return std::optional<api::MobileSession>(); };
        auto adapter = BaresipEngine::create(trustBundle(), session, options);

        // the adapter attaches itself and asks for a refresh, which goes through the engine
        QTRY_VERIFY_WITH_TIMEOUT(model->statusText() == QStringLiteral("Dispositivos selecionados."), 10000);
        QCOMPARE(ids(model->outputs()), (QStringList{"system-default", "headset", "speaker"}));
        QCOMPARE(model->currentOutputName(), QStringLiteral("Speaker"));
        QVERIFY(model->error().isNull());

        QCoro::waitFor(model->select(MacAudioDevices::systemDefaultID, "headset"));
        QVERIFY2(model->error().isNull(), qPrintable(model->error()));
        QCOMPARE(model->selectedOutputID(), QStringLiteral("headset"));
        QCOMPARE(UserDefaults::standard().stringValue(MacAudioDevices::outputKey), QStringLiteral("headset"));
        QCOMPARE(model->currentOutputName(), QStringLiteral("Headset"));
        MacAudioNativeState state = adapter->activeAudioDevices();
        QVERIFY(!state.outputFallback && !state.outputActive && !state.inputActive);

        // the headset goes: the next refresh keeps the choice, and the engine uses the default
        QString modules;
        pulse.pactl({"list", "short", "modules"}, &modules);
        QString headsetModule;
        for (const QString &line : modules.split('\n', Qt::SkipEmptyParts)) {
            if (line.contains("sink_name=headset"))
                headsetModule = line.section('\t', 0, 0);
        }
        QCOMPARE(pulse.pactl({"unload-module", headsetModule}), 0);
        QCoro::waitFor(model->refresh());
        QVERIFY2(model->error().isNull(), qPrintable(model->error()));
        QCOMPARE(ids(model->outputs()), (QStringList{"system-default", "speaker", "headset"}));
        QCOMPARE(model->outputs().last().label, QStringLiteral("Saída guardada · indisponível"));
        QCOMPARE(model->statusText(), QStringLiteral("Dispositivo guardado indisponível. A usar o predefinido do sistema."));
        QCOMPARE(model->currentOutputName(), QStringLiteral("Speaker"));
        // (the engine learns of the change from the server on its own)
        QTRY_VERIFY_WITH_TIMEOUT(adapter->activeAudioDevices().outputFallback, 5000);

        adapter.reset();
        model.reset();
    }
};

QTEST_GUILESS_MAIN(TstAudioEngine)
#include "tst_audio_engine.moc"

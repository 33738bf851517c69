// A call driver whose calls, registration and outputs the fixture writes (from JSON or C++),
// recording every command and call start it receives; nothing reaches a coordinator.
#pragma once

#include "phone/call_driver.h"

#include <QJsonArray>
#include <QStringList>

#include <memory>

namespace velmora::test {

class FixtureCallDriver final : public phone::CallDriver, public phone::PhoneCoordinator {
public:
    QList<phone::NativeCall> calls() const override { return calls_; }
    QString registration() const override { return registration_; }
    QList<phone::AudioOutput> outputs() const override { return outputs_; }
    QString selectedOutput() const override { return selectedOutput_; }

    QCoro::Task<bool> configure(api::SIPCredentials credentials) override;
    QCoro::Task<QString> start(QString from, QString to, QString tenant) override;
    QCoro::Task<void> execute(phone::CallCommand command) override;
    QCoro::Task<void> registerAgain() override;
    QCoro::Task<void> attendedTransfer(QString callId, QString targetCallId, QString target) override;

    // The calls, as coordinator snapshots ({"callId", "state", "direction", "from", "to", ...}).
    void setCalls(const QJsonArray &snapshots);
    void setCalls(QList<phone::NativeCall> calls) { calls_ = std::move(calls); }
    void setRegistration(QString registration) { registration_ = std::move(registration); }
    void setOutputs(QList<phone::AudioOutput> outputs, QString selected)
    {
        outputs_ = std::move(outputs);
        selectedOutput_ = std::move(selected);
    }

    // Holds every call start after its log line until released: the phone stays busy with the
    // dial meanwhile.
    void holdStarts(bool hold) { *holding_ = hold; }
    // The starts being held now.
    int heldStarts() const { return heldStarts_; }

    // One line per request: "configure", "start FROM TO TENANT", "answer ID", "end ID",
    // "mute ID on|off", "hold ID on|off", "dtmf ID DIGITS", "register", "transfer ID TARGETID TARGET".
    QStringList log;

private:
    QList<phone::NativeCall> calls_;
    QString registration_ = QStringLiteral("registered");
    QList<phone::AudioOutput> outputs_;
    QString selectedOutput_;
    int started_ = 0;
    int heldStarts_ = 0;
    std::shared_ptr<bool> holding_ = std::make_shared<bool>(false);
};

}  // namespace velmora::test

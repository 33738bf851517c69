// One sipp run of the demo service: started over a scenario, its log messages reported as they
// are written, its end reported with sipp's exit code; stopped with its process group.
#pragma once

#include "support/child_process.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace velmora::demo {

class SippPeer : public QObject {
    Q_OBJECT

public:
    explicit SippPeer(QObject *parent = nullptr);
    ~SippPeer() override;

    // Starts sipp with the scenario file and the extra arguments, its traces in `dir`.
    bool start(const QString &scenario, const QStringList &args, const QString &dir);
    void stop();
    bool isRunning() const { return process_.isRunning(); }

signals:
    // A line the scenario logged (a <log> action).
    void logged(const QString &message);
    // sipp ended: 0 when every call of the scenario succeeded.
    void finished(int exitCode);

private:
    void readLog();

    test::ChildProcess process_;
    QString logFile_;
    qint64 logRead_ = 0;
    QTimer poll_;
};

}  // namespace velmora::demo

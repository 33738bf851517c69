// Stored crash and hang records: their format, the call-stack tree they give, and their
// delivery to subscribers.
#include "metrics/diagnostic_payload.h"
#include "metrics/diagnostic_record.h"
#include "metrics/diagnostic_source.h"
#include "metrics/metric_manager.h"
#include "metrics/record_folder.h"
#include "metrics/stack_capture.h"
#include "platform/log.h"

#include "metrics_rig.h"
#include "support/temp_env.h"

#include <QFile>
#include <QTest>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::metrics;
using velmora::test::RecordingSubscriber;

namespace {

// A whole number of milliseconds, 1760000000123, so turning it into a payload time and back loses
// nothing.
constexpr std::int64_t crashTimeNs = 1'760'000'000'123'000'000;

// Made once and shared, so the records of these tests carry the same run ID unless a test passes
// another run.
const RunInfo &testRun()
{
    static const RunInfo run = RunInfo::make(QStringLiteral("1.2.3"), QStringLiteral("45"));
    return run;
}

// The ID is binary and may contain zero bytes, so the length is given explicitly instead of
// stopping at the first zero.
QByteArray runID(const RunInfo &run)
{
    return QByteArray(reinterpret_cast<const char *>(run.runID), sizeof run.runID);
}

// Two modules and three frames, the last in no module.
void fillFrames(DiagnosticRecord &record)
{
    // Only the first module gets a build ID, so that the tree is tested with and without
    // "binaryUUID".
    record.moduleCount = 2;
    std::strcpy(record.modules[0].name, "velmora");
    record.modules[0].buildID[0] = 0xab;
    record.modules[0].buildID[1] = 0xcd;
    record.modules[0].buildIDSize = 2;
    std::strcpy(record.modules[1].name, "libc.so.6");
    record.frameCount = 3;
    // The address comes first, then the offset into the module's text, then the index of the
    // module in the record. The innermost frame stands at index 0.
    record.frames[0] = RecordFrame{0x1234, 0x234, 0, 0};
    record.frames[1] = RecordFrame{0x5000, 0x4000, 1, 0};
    record.frames[2] = RecordFrame{0, 0, recordNoModule, 0};
}

DiagnosticRecord crashRecord(std::int64_t atNs = crashTimeNs, const RunInfo &run = testRun())
{
    DiagnosticRecord record;
    recordInit(record, RecordKind::Crash, run);
    record.pid = 4242;
    record.signal = 11;
    record.exceptionCode = 1;
    // The exception code counts only while this flag is set; the number alone does not make it
    // present.
    record.flags = recordHasExceptionCode;
    record.beginNs = record.endNs = atNs;
    fillFrames(record);
    // Sealing comes last because the checksum covers the contents. A test that changes a field
    // afterwards has to seal again, or the record is dropped for its checksum.
    recordSeal(record);
    return record;
}

// Begin, end and duration are stored separately, so the end is derived here to keep the three in
// agreement. The record gets no frames.
DiagnosticRecord hangRecord(std::int64_t beginNs, std::int64_t durationNs)
{
    DiagnosticRecord record;
    recordInit(record, RecordKind::Hang, testRun());
    record.pid = 4243;
    record.beginNs = beginNs;
    record.endNs = beginNs + durationNs;
    record.durationNs = durationNs;
    record.flags = recordHangFinished;
    recordSeal(record);
    return record;
}

QByteArray bytesOf(const DiagnosticRecord &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
}

// The name is built from kind, run ID, process ID and sequence number. Two records that agree in
// the first three need different sequence numbers, or they would share one file.
QString nameOf(const DiagnosticRecord &record, std::uint32_t sequence)
{
    char name[128];
    recordFileName(name, sizeof name, static_cast<RecordKind>(record.kind), record.runID,
                   record.pid, sequence, false);
    return QString::fromLatin1(name);
}

// Goes around recordWriteFile, so a test can store contents that the normal way of writing would
// not produce.
void writeRaw(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QFile file(folder + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Owns the descriptor of the record folder and closes it at the end of the test. A folder that
// cannot be opened leaves fd negative, and then there is nothing to close.
class FolderFd {
public:
    explicit FolderFd(const QString &path) : fd(recordFolderOpenForWriting(path)) {}
    ~FolderFd()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd;
};

// The ways to spoil a record. Some change the finished bytes, others change a field and seal the
// record again.
enum class Damage { Empty, Truncated, Oversized, Magic, Version, FlippedByte, FrameCount, ModuleIndex, NoSignal };

}  // namespace

// Lets the test table carry the enum as a column. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Damage)

class TstMetricRecords : public QObject {
    Q_OBJECT
private slots:
    void crashRecordBecomesPayload()
    {
        // The subfolder does not exist yet; opening it for writing has to create it.
        const QString folder = test::makeTempDir(QStringLiteral("metrics")) + QStringLiteral("/Diagnostics");
        FolderFd dir(folder);
        QVERIFY(dir.fd >= 0);
        const DiagnosticRecord record = crashRecord();
        QVERIFY(recordWriteFile(dir.fd, record, 0));

        const QStringList files = test::recordFiles(folder);
        QCOMPARE(files, QStringList{nameOf(record, 0)});
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask keeps the permission bits and drops the file type. The folder must be open to
        // its owner alone, and so must the file, which is checked next.
        QCOMPARE(st.st_mode & 07777, 0700u);
        QCOMPARE(stat(QFile::encodeName(folder + QLatin1Char('/') + files[0]).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);

        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 1u);
        const DiagnosticPayload &payload = payloads[0];
        // The record counts in nanoseconds and the payload in milliseconds, hence the division by
        // 1000000. A crash is a moment, so its begin and end are equal.
        QCOMPARE(payload.timeStampBegin.toMSecsSinceEpoch(), crashTimeNs / 1000000);
        QCOMPARE(payload.timeStampEnd, payload.timeStampBegin);
        QCOMPARE(payload.crashDiagnostics.size(), 1u);
        QVERIFY(payload.hangDiagnostics.empty());
        QVERIFY(payload.cpuExceptionDiagnostics.empty());
        const CrashDiagnostic &crash = payload.crashDiagnostics[0];
        QCOMPARE(crash.signal, std::optional<qint64>(11));
        QCOMPARE(crash.exceptionCode, std::optional<qint64>(1));
        QCOMPARE(crash.applicationVersion, QStringLiteral("1.2.3"));
        QCOMPARE(crash.metaData.applicationBuildVersion, QStringLiteral("45"));
        QCOMPARE(crash.callStackTree.JSONRepresentation(), callStackTreeJSON(record));
        // Delivery removes the file, which is what keeps a later start from delivering the record
        // again.
        QVERIFY(test::recordFiles(folder).isEmpty());
    }

    void hangRecordBecomesPayload()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        QVERIFY(recordWriteFile(dir.fd, hangRecord(crashTimeNs, 2'500'000'000), 1));
        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 1u);
        QCOMPARE(payloads[0].hangDiagnostics.size(), 1u);
        QVERIFY(payloads[0].crashDiagnostics.empty());
        // 2'500'000'000 ns are 2.5 s, a value that a double holds exactly.
        QCOMPARE(payloads[0].hangDiagnostics[0].hangDuration, 2.5);
        QCOMPARE(payloads[0].timeStampEnd.toMSecsSinceEpoch()
                     - payloads[0].timeStampBegin.toMSecsSinceEpoch(),
                 2500);
    }

    void signalCodeAbsentWhenSentByProcess()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        DiagnosticRecord record = crashRecord();
        record.signal = 6;
        // Without the flag the payload must have no exception code at all, which is not the same
        // as a code of 0. The record is sealed again because its fields changed.
        record.flags = 0;
        record.exceptionCode = 0;
        recordSeal(record);
        QVERIFY(recordWriteFile(dir.fd, record, 0));
        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 1u);
        QCOMPARE(payloads[0].crashDiagnostics[0].signal, std::optional<qint64>(6));
        QCOMPARE(payloads[0].crashDiagnostics[0].exceptionCode, std::nullopt);
    }

    void versionsCutAtCharacterBoundary()
    {
        // 70 characters take 140 bytes, more than the record keeps. 31 characters, or 62 bytes,
        // come back whole; a cut at an odd byte would leave half a character at the end.
        const QString longVersion(70, QChar(0xe9));  // two UTF-8 bytes each
        const RunInfo run = RunInfo::make(longVersion, QStringLiteral("b"));
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        QVERIFY(recordWriteFile(dir.fd, crashRecord(crashTimeNs, run), 0));
        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 1u);
        QCOMPARE(payloads[0].crashDiagnostics[0].applicationVersion, QString(31, QChar(0xe9)));
    }

    void existingFolderMadePrivate()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics")) + QStringLiteral("/open");
        QVERIFY(QDir().mkpath(folder));
        // mkpath applies the process's umask, so the mode is set explicitly to be sure that the
        // folder starts out readable by others.
        QVERIFY(chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        FolderFd dir(folder);
        QVERIFY(dir.fd >= 0);
        struct stat st;
        QCOMPARE(stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0700u);
    }

    void unusableFolderRefused()
    {
        // The wanted folder lies below a regular file, so no call can create it, whatever rights
        // the test runs with.
        const QString file = test::makeTempDir(QStringLiteral("metrics")) + QStringLiteral("/file");
        writeRaw(QFileInfo(file).path(), QStringLiteral("file"), "x");
        // The capture has to exist before the call whose log line it is to keep.
        log::Capture capture;
        QVERIFY(!installSource({file + QStringLiteral("/Diagnostics"), QStringLiteral("1"), QStringLiteral("1")}));
        QCOMPARE(capture.linesStartingWith(QStringLiteral("diagnostics.source.folder_unusable")).size(), 1);
        // A refused installation must not leave the source looking installed.
        QVERIFY(installedSourceFolder().isEmpty());
    }

    void damagedRecordsDropped_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("reason");
        // An empty file has no reason of its own; it counts as truncated, like half a record.
        QTest::newRow("empty") << Damage::Empty << "truncated";
        QTest::newRow("truncated") << Damage::Truncated << "truncated";
        QTest::newRow("oversized") << Damage::Oversized << "oversized";
        QTest::newRow("magic") << Damage::Magic << "magic";
        QTest::newRow("version") << Damage::Version << "version";
        QTest::newRow("flipped byte") << Damage::FlippedByte << "checksum";
        QTest::newRow("frame count") << Damage::FrameCount << "count";
        QTest::newRow("module index") << Damage::ModuleIndex << "module_index";
        QTest::newRow("no signal") << Damage::NoSignal << "signal";
    }

    void damagedRecordsDropped()
    {
        QFETCH(Damage, damage);
        QFETCH(QString, reason);
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        // A sound record lies beside the damaged one to show that the damage does not stop the
        // delivery.
        QVERIFY(recordWriteFile(dir.fd, crashRecord(crashTimeNs + 1'000'000'000), 0));

        DiagnosticRecord record = crashRecord();
        // Kind, run and sequence number equal those of the sound record, so another process ID is
        // needed to give the damaged one its own file name.
        record.pid = 7;
        recordSeal(record);
        QByteArray bytes = bytesOf(record);
        // Renews the checksum after a field was changed. Without it these records would be dropped
        // for "checksum", and the check under test would not be reached.
        auto resealed = [&record] {
            recordSeal(record);
            return bytesOf(record);
        };
        switch (damage) {
        case Damage::Empty: bytes.clear(); break;
        case Damage::Truncated: bytes.truncate(bytes.size() / 2); break;
        case Damage::Oversized: bytes.append('\0'); break;
        // Not sealed again, yet the expected reason is "magic", so the magic has to be examined
        // before the checksum.
        case Damage::Magic: bytes[0] = 'X'; break;
        case Damage::Version: record.version = recordVersion + 1; bytes = resealed(); break;
        // Flips one bit 100 bytes before the end. The size stays right, so only the checksum can
        // tell.
        case Damage::FlippedByte: bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 1); break;
        case Damage::FrameCount: record.frameCount = recordMaxFrames + 1; bytes = resealed(); break;
        // The record has two modules, so 0 and 1 are the valid indexes beside the mark for no
        // module.
        case Damage::ModuleIndex: record.frames[1].module = 5; bytes = resealed(); break;
        case Damage::NoSignal: record.signal = 0; bytes = resealed(); break;
        }
        const QString damagedName = nameOf(record, 0);
        writeRaw(folder, damagedName, bytes);

        log::Capture capture;
        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 1u);  // the sound record still arrives
        // Exactly one line is expected, with the file name and the reason, so the sound record
        // must not be reported as dropped.
        QCOMPARE(capture.linesStartingWith(QStringLiteral("diagnostics.record.dropped")),
                 QStringList{QStringLiteral("diagnostics: diagnostics.record.dropped file=%1 reason=%2")
                                 .arg(damagedName, reason)});
        // The dropped file is removed as well, so it is not read and reported again at each start.
        QVERIFY(test::recordFiles(folder).isEmpty());
    }

    void symlinkNotFollowed()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        const QString outside = test::makeTempDir(QStringLiteral("outside")) + QStringLiteral("/target");
        // The target is a complete, valid record and the link has a proper record name, so being a
        // link is the only ground for refusing it.
        writeRaw(QFileInfo(outside).path(), QStringLiteral("target"), bytesOf(crashRecord()));
        const QString name = nameOf(crashRecord(), 0);
        QVERIFY(QFile::link(outside, folder + QLatin1Char('/') + name));
        log::Capture capture;
        QVERIFY(test::deliverOnce(folder).empty());
        QCOMPARE(capture.linesStartingWith(QStringLiteral("diagnostics.record.dropped")).size(), 1);
        // Only the entry in the folder may be touched; the file it points to stays.
        QVERIFY(QFile::exists(outside));
    }

    void callStackTreeShape()
    {
        DiagnosticRecord record = crashRecord();
        QCOMPARE(callStackTreeJSON(record),
                 QByteArray("{\"callStackPerThread\":true,\"callStacks\":[{\"callStackRootFrames\":[{"
                            "\"address\":4660,\"binaryName\":\"velmora\",\"binaryUUID\":\"abcd\","
                            "\"offsetIntoBinaryTextSegment\":564,\"sampleCount\":1,\"subFrames\":[{"
                            "\"address\":20480,\"binaryName\":\"libc.so.6\","
                            "\"offsetIntoBinaryTextSegment\":16384,\"sampleCount\":1,\"subFrames\":[{"
                            "\"address\":0,\"binaryName\":\"???\",\"offsetIntoBinaryTextSegment\":0,"
                            "\"sampleCount\":1}]}]}],\"threadAttributed\":true}]}"));
        // The tree is built straight from the record in memory, so it needs no new seal. Without
        // frames the stack stays in the list with an empty array.
        record.frameCount = 0;
        QCOMPARE(callStackTreeJSON(record),
                 QByteArray("{\"callStackPerThread\":true,\"callStacks\":[{\"callStackRootFrames\":[],"
                            "\"threadAttributed\":true}]}"));
    }

    void sameStackSameTree()
    {
        // Two records of one crash site in different runs: other time, pid and run.
        const RunInfo otherRun = RunInfo::make(QStringLiteral("1.2.3"), QStringLiteral("45"));
        DiagnosticRecord a = crashRecord(crashTimeNs);
        // 86'400 seconds later, which is one day.
        DiagnosticRecord b = crashRecord(crashTimeNs + 86'400'000'000'000, otherRun);
        b.pid = 99;
        QCOMPARE(callStackTreeJSON(a), callStackTreeJSON(b));
        // One byte further in the same function is another place in the code, so the tree must
        // differ.
        b.frames[0].textOffset += 1;
        QVERIFY(callStackTreeJSON(a) != callStackTreeJSON(b));
    }

    void framesIndependentOfLoadAddress()
    {
        // A module loaded at "bias" with one executable range, from 0x1000 up to 0x9000 above it.
        auto module = [](std::uintptr_t bias, const char *name) {
            stack::Module m{};
            m.bias = bias;
            m.imageBase = bias;
            m.execStart[0] = bias + 0x1000;
            m.execEnd[0] = bias + 0x9000;
            m.execCount = 1;
            std::strcpy(m.name, name);
            return m;
        };
        auto resolve = [&](std::uintptr_t appBias, std::uintptr_t libBias) {
            const stack::Module modules[] = {module(appBias, "velmora"), module(libBias, "libQt6Core.so.6")};
            // A fault, a return address inside, one just past the end of the text (a call as
            // the last instruction), and one in no module.
            const std::uintptr_t addresses[] = {appBias + 0x1500, libBias + 0x2000, appBias + 0x9000, 0x10};
            DiagnosticRecord record;
            recordInit(record, RecordKind::Crash, testRun());
            stack::resolveAgainst(modules, 2, addresses, 4, record);
            return record;
        };
        // The same program and library at two different pairs of load addresses; only the
        // distances from each module's base are the same.
        const DiagnosticRecord first = resolve(0x555555554000, 0x7ffff7a00000);
        const DiagnosticRecord second = resolve(0x560000000000, 0x7f0012340000);
        QCOMPARE(callStackTreeJSON(first), callStackTreeJSON(second));
        QCOMPARE(first.frameCount, 4u);
        QCOMPARE(first.moduleCount, 2u);
        // 0x555555554000 + 0x1500 less the load address gives 0x1500, so the stored address does
        // not depend on where the module was loaded.
        QCOMPARE(first.frames[0].address, 0x1500u);
        QCOMPARE(first.frames[1].module, 1u);
        // The address is exactly the end of the range, 0x9000, and still belongs to the module: a
        // return address points behind its call, which may be the last instruction.
        QCOMPARE(first.frames[2].module, 0u);
        QCOMPARE(first.frames[2].textOffset, 0x9000u);
        QCOMPARE(first.frames[3].module, recordNoModule);
    }

    void deliveredOnceWhileSubscribed()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        MetricManager manager(MetricManager::Options{.folder = folder});
        RecordingSubscriber first;
        RecordingSubscriber second;
        manager.addSubscriber(&first);
        manager.addSubscriber(&second);
        // drain waits for the delivery that addSubscriber started. Without it the checks below
        // would race with the delivering thread.
        QVERIFY(manager.drain(std::chrono::seconds(5)));
        QCOMPARE(first.calls(), 0);  // nothing pending: no call

        QVERIFY(recordWriteFile(dir.fd, crashRecord(), 0));
        manager.addSubscriber(&first);  // already attached: only delivers again
        QVERIFY(manager.drain(std::chrono::seconds(5)));
        // Attaching the first subscriber twice must not double its calls, and the second gets the
        // record too although only the first was added again.
        QCOMPARE(first.calls(), 1);
        QCOMPARE(second.calls(), 1);
        QCOMPARE(first.payloads().size(), 1u);
        // Delivery runs on a thread other than the caller's, so a subscriber has to guard its own
        // data.
        QVERIFY(!first.threads().count(std::this_thread::get_id()));
        QVERIFY(test::recordFiles(folder).isEmpty());

        // A further subscription, in this run or the next, gets nothing more.
        manager.removeSubscriber(&second);
        manager.addSubscriber(&second);
        QVERIFY(manager.drain(std::chrono::seconds(5)));
        QCOMPARE(second.calls(), 1);
        QVERIFY(test::deliverOnce(folder).empty());

        // A removed subscriber is not called for later records.
        manager.removeSubscriber(&first);
        // Another sequence number gives this record a file name of its own.
        QVERIFY(recordWriteFile(dir.fd, crashRecord(crashTimeNs + 1), 1));
        manager.addSubscriber(&second);
        QVERIFY(manager.drain(std::chrono::seconds(5)));
        QCOMPARE(first.calls(), 1);
        QCOMPARE(second.calls(), 2);
        // The subscribers are declared after the manager and so destroyed before it; they have to
        // be detached first, or it would keep pointers to dead objects.
        manager.removeSubscriber(&second);
    }

    void oldestFirst()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        // Written in the order 5 s, 9 s, 0 s with sequence numbers 1, 0 and 2, so neither the
        // order of writing nor the numbers give the right result. By time the order is 0 s, 5 s
        // and 9 s, with the crash last.
        QVERIFY(recordWriteFile(dir.fd, hangRecord(crashTimeNs + 5'000'000'000, 3'000'000'000), 1));
        QVERIFY(recordWriteFile(dir.fd, crashRecord(crashTimeNs + 9'000'000'000), 0));
        QVERIFY(recordWriteFile(dir.fd, hangRecord(crashTimeNs, 2'000'000'000), 2));
        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 3u);
        QVERIFY(payloads[0].timeStampBegin < payloads[1].timeStampBegin);
        QVERIFY(payloads[1].timeStampBegin < payloads[2].timeStampBegin);
        QCOMPARE(payloads[2].crashDiagnostics.size(), 1u);
    }

    void keptWhileNobodySubscribed()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        QVERIFY(recordWriteFile(dir.fd, crashRecord(), 0));
        {
            // This manager has no subscriber, so its pass has nobody to deliver to and must leave
            // the file alone. The block ends it before the next one starts.
            MetricManager manager(MetricManager::Options{.folder = folder});
            QVERIFY(manager.drain(std::chrono::seconds(5)));
        }
        QCOMPARE(test::recordFiles(folder).size(), 1);
        QCOMPARE(test::deliverOnce(folder).size(), 1u);
    }

    void currentRunHeldBack()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        QVERIFY(recordWriteFile(dir.fd, crashRecord(), 0));
        {
            // The record was made with testRun, so its run ID equals the one given here. Such a
            // record belongs to the run still going on and waits for a later start.
            MetricManager manager(MetricManager::Options{.folder = folder, .currentRunID = runID(testRun())});
            RecordingSubscriber subscriber;
            manager.addSubscriber(&subscriber);
            QVERIFY(manager.drain(std::chrono::seconds(5)));
            manager.removeSubscriber(&subscriber);
            QCOMPARE(subscriber.calls(), 0);
        }
        // deliverOnce gives no current run ID, so it acts as the next start and gets the record
        // that was held back.
        QCOMPARE(test::deliverOnce(folder).size(), 1u);
    }

    void recordHeldByWriterWaits()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        FolderFd dir(folder);
        // The returned descriptor holds the lock for as long as it is open. The delivering manager
        // lives in this same process and must respect the lock all the same.
        const int fd = recordCreateLocked(dir.fd, hangRecord(crashTimeNs, 2'000'000'000), 1);
        QVERIFY(fd >= 0);
        QVERIFY(test::deliverOnce(folder).empty());
        QCOMPARE(test::recordFiles(folder).size(), 1);
        DiagnosticRecord finished = hangRecord(crashTimeNs, 4'000'000'000);
        // The writer replaces the contents through the descriptor it holds, so the lock is not
        // given up in between. Closing it afterwards releases the record, and the delivery sees 4
        // s, not the earlier 2 s.
        QVERIFY(recordRewrite(fd, finished));
        close(fd);
        const auto payloads = test::deliverOnce(folder);
        QCOMPARE(payloads.size(), 1u);
        QCOMPARE(payloads[0].hangDiagnostics[0].hangDuration, 4.0);
    }

    void staleTemporaryRemoved()
    {
        const QString folder = test::makeTempDir(QStringLiteral("metrics"));
        const DiagnosticRecord record = crashRecord();
        const QString stale = nameOf(record, 0) + QStringLiteral(".tmp");
        const QString fresh = nameOf(record, 1) + QStringLiteral(".tmp");
        // Both files hold only the first 100 bytes, like a write that was interrupted. The
        // sequence numbers keep their names apart.
        writeRaw(folder, stale, bytesOf(record).left(100));
        writeRaw(folder, fresh, bytesOf(record).left(100));
        // The two entries are the access and the modification time, both set two minutes back. The
        // other file keeps its present time.
        const timespec old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(folder + QLatin1Char('/') + stale).constData(), old, 0), 0);
        // The delivery pass does the cleaning. It must not deliver either file, and it leaves the
        // new one because a writer may still be busy with it.
        QVERIFY(test::deliverOnce(folder).empty());
        QVERIFY(!QFile::exists(folder + QLatin1Char('/') + stale));
        QVERIFY(QFile::exists(folder + QLatin1Char('/') + fresh));
    }
};

QTEST_GUILESS_MAIN(TstMetricRecords)
#include "tst_metric_records.moc"

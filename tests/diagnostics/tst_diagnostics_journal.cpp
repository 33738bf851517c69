// The journal's retention rules, policy adoption and its file.
#include "diagnostics/diagnostics_journal.h"
#include "diagnostics/journal_file.h"

#include "api/models/json.h"
#include "support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Fixed clock handed to trim, append, adoptPolicy and uploadBatch, so that limits can be tested to
// the second without depending on the real time.
const QDateTime now(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);

// Builds an event with the fields that admission and retention look at. The time is written in UTC
// with whole seconds, so ages in these tests should be whole seconds too.
MobileDiagnosticEvent sample(const QString &category, const QString &severity, const QDateTime &at = now,
                            const QString &code = "test.event")
{
    // Gives each event of the process its own ID, so a test can tell which of many otherwise equal
    // events survived. It also means two calls with the same arguments do not compare equal.
    static int counter = 0;
    MobileDiagnosticEvent e;
    e.id = QStringLiteral("event-%1").arg(++counter);
    e.occurred_at = at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
    e.category = category;
    e.code = code;
    e.severity = severity;
    return e;
}

// The defaults are valid for "errors" and "off". "detailed" also needs an expiry date to be valid,
// which the caller must pass.
MobileDiagnosticsPolicy policy(const QString &mode, std::optional<QString> expiresAt = std::nullopt)
{
    MobileDiagnosticsPolicy p;
    p.mode = mode;
    p.revision = "12.4";
    p.expires_at = expiresAt;
    p.poll_after_seconds = 60;
    p.max_events = 50;
    return p;
}

// Same text form as in sample, so a policy's expiry and an event's time can be built from the same
// clock.
QString serverDate(const QDateTime &at)
{
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

// A journal with every field set; the same value on every call.
MobileDiagnosticsJournal fullJournal()
{
    // Built once and then copied. The events come from sample, whose counter would otherwise give
    // new IDs on each call and make comparisons such as loaded against fullJournal() fail.
    static const MobileDiagnosticsJournal journal = [] {
    MobileDiagnosticsJournal j;
    j.blockedUntilBind = false;
    j.droppedEvents = 3;
    // This flag, the dropped count and cleanTermination differ from what an empty journal holds,
    // so a field lost in the file or left alone by a reset shows up.
    j.persistenceFailed = true;
    j.binding = MobileDiagnosticsBinding{42, 7, "device-1", "session-1"};
    j.policy = policy("detailed", serverDate(now.addDays(1)));
    j.events = {sample("call", "info"), sample("api", "error")};
    j.events.back().sip_status = 503;
    // One call with a central ID and a fractional second, one without a central ID: the file test
    // checks both the fraction and the absent key.
    j.calls["c1"] = {"c1", QStringLiteral("central-1"), "run-a", now.addMSecs(-1500)};
    j.calls["c2"] = {"c2", std::nullopt, "run-b", now};
    j.metricSignatures = {"sig-a", "hang:1.5:2.5:ff"};
    // One minute and half a second after the reference date of 2001-01-01, which the file must
    // show as 60.5.
    j.scopeStartedAt = QDateTime(QDate(2001, 1, 1), QTime(0, 1, 0, 500), Qt::UTC);
    j.lastRunID = "run-b";
    j.lastActivityAt = now;
    j.cleanTermination = false;
    return j;
    }();
    return journal;
}

// Gives an empty array when the file cannot be opened, so a comparison with expected bytes fails
// instead of stopping here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders with default permissions and writes in place. A failed check in here
// returns only from this helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// A valid journal file of exactly `size` bytes (its one signature is padded).
QByteArray journalOfSize(qsizetype size)
{
    MobileDiagnosticsJournal j;
    j.droppedEvents = 9;
    j.metricSignatures = {QString()};
    // Encodes once with an empty signature to learn the fixed cost. Each 's' then adds exactly one
    // byte, as it needs no escape: with a base of 200 bytes and a size of 1,000, the padding is
    // 800 characters.
    const qsizetype base = json::encode(j).size();
    j.metricSignatures = {QString(size - base, 's')};
    QByteArray data = json::encode(j);
    Q_ASSERT(data.size() == size);
    return data;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits, so an unexpected
// special bit also fails a comparison with 0700 or 0600.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

}  // namespace

// Tests the journal in three groups: its file on disk, its retention and policy rules, and its
// revision scopes and upload batch. Most retention tests push into events directly, which skips
// admission and trimming, and then call trim or append to see the rule act once.
class TstDiagnosticsJournal : public QObject {
    Q_OBJECT

    QString folder_;
    QString path_;

private slots:
    // Qt Test runs this before each test function and each data row. The Diagnostics folder is
    // only named here, not made, so tests can put a file, a link or nothing in its place.
    void init()
    {
        folder_ = test::makeTempDir("journal") + "/data/Diagnostics";
        path_ = folder_ + "/journal-v1.json";
    }

    // --- file ---

    void missingFileIsNoFailure()
    {
        MobileDiagnosticsJournal j;
        diagnostics::loadJournalFile(path_, j);
        // A first start has no file, and that must not look like a failure. Loading must not
        // create the folder either; the save below does that.
        QCOMPARE(j, MobileDiagnosticsJournal::empty());
        QVERIFY(!QFileInfo::exists(folder_));

        diagnostics::saveJournalFile(path_, j);
        QVERIFY(!j.persistenceFailed);
        QVERIFY(QFileInfo(path_).isFile());
        QCOMPARE(modeOf(folder_), mode_t(0700));
        QCOMPARE(modeOf(path_), mode_t(0600));
    }

    void roundTripsEveryField()
    {
        // The save takes a named copy because it may set persistenceFailed on the journal it is
        // given. The comparison is against a new copy of the fixture, not against the saved
        // object.
        MobileDiagnosticsJournal saved = fullJournal();
        diagnostics::saveJournalFile(path_, saved);
        MobileDiagnosticsJournal loaded;
        diagnostics::loadJournalFile(path_, loaded);
        QCOMPARE(loaded, fullJournal());
    }

    void fileIsCompactWithReferenceDates()
    {
        MobileDiagnosticsJournal j = fullJournal();
        diagnostics::saveJournalFile(path_, j);
        const QByteArray data = readAll(path_);
        // These searches look at the raw bytes, so they work only while no text value in
        // fullJournal holds a colon or comma followed by a space. The signature with colons in it
        // has no spaces.
        QVERIFY(!data.contains('\n'));
        QVERIFY(!data.contains(": "));
        QVERIFY(!data.contains(", "));
        const QJsonObject object = QJsonDocument::fromJson(data).object();
        QCOMPARE(object.value("scopeStartedAt").toDouble(), 60.5);  // seconds since 2001-01-01
        // The call was observed 1,500 ms before now, so its number must be 1.5 lower than that of
        // now: milliseconds survive as a fraction.
        QCOMPARE(object.value("calls").toObject().value("c1").toObject().value("observedAt").toDouble(),
                 diagnostics::referenceSeconds(now) - 1.5);
        const QJsonObject withoutCentral = object.value("calls").toObject().value("c2").toObject();
        // An unset optional is left out of the object, not written as null.
        QVERIFY(withoutCentral.contains("callID") && !withoutCentral.contains("centralCallID"));
    }

    void fileSizeLimit_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("read");
        // The limit is inclusive: 1,048,576 bytes are read, 1,048,577 are refused although the
        // content is just as valid.
        QTest::newRow("exactly 1 MiB") << qsizetype(1'048'576) << true;
        QTest::newRow("one byte more") << qsizetype(1'048'577) << false;
    }
    void fileSizeLimit()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, read);
        writeFile(path_, journalOfSize(size));
        // Confirms the size on disk, so the two rows really lie on either side of the limit.
        QCOMPARE(QFileInfo(path_).size(), size);

        MobileDiagnosticsJournal j;
        // Marks the journal in memory. A successful load replaces the whole value, and as the file
        // has no lastRunID the mark disappears; a refused load must leave it standing.
        j.lastRunID = "in-memory";
        diagnostics::loadJournalFile(path_, j);
        if (read) {
            QCOMPARE(j.droppedEvents, qint64(9));
            QVERIFY(!j.persistenceFailed);
            QVERIFY(!j.lastRunID);
        } else {
            QVERIFY(j.persistenceFailed);
            QCOMPARE(j.lastRunID, std::optional<QString>("in-memory"));  // memory unchanged
            QCOMPARE(j.droppedEvents, qint64(0));
        }
    }

    void unreadableFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // The rows below damage the encoded empty journal by replacing exact text. If the encoding
        // changes and a search text is no longer found, the contents stay valid and the row fails
        // at the persistenceFailed check.
        const QByteArray valid = json::encode(MobileDiagnosticsJournal::empty());
        QTest::newRow("invalid JSON") << QByteArray("{\"blockedUntilBind\":fal");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("array") << QByteArray("[]");
        // A missing required key makes the file unreadable; it is not filled in with a default.
        QTest::newRow("no metricSignatures") << QByteArray(valid).replace(",\"metricSignatures\":[]", "");
        QTest::newRow("required null") << QByteArray(valid).replace("\"cleanTermination\":true", "\"cleanTermination\":null");
        QTest::newRow("counter as text") << QByteArray(valid).replace("\"droppedEvents\":0", "\"droppedEvents\":\"0\"");
        // One bad element rejects the whole file. The event is not skipped with the rest kept, and
        // the same goes for the pending call in the next row.
        QTest::newRow("bad event") << QByteArray(valid).replace("\"events\":[]", "\"events\":[{\"id\":\"x\"}]");
        QTest::newRow("bad pending call") << QByteArray(valid).replace("\"calls\":{}", "\"calls\":{\"c\":{\"callID\":\"c\"}}");
        QTest::newRow("date as text") << QByteArray(valid).replace("\"cleanTermination\"", "\"lastActivityAt\":\"x\",\"cleanTermination\"");
        // The largest signed 64-bit value parses as an integer but must still be refused, as must
        // the next row, which is just one above the bound of 1,000,000,000.
        QTest::newRow("counter at the 64-bit limit") << QByteArray(valid).replace("\"droppedEvents\":0", "\"droppedEvents\":9223372036854775807");
        QTest::newRow("counter above its bound") << QByteArray(valid).replace("\"droppedEvents\":0", "\"droppedEvents\":1000000001");
        QTest::newRow("negative counter") << QByteArray(valid).replace("\"droppedEvents\":0", "\"droppedEvents\":-1");
        // The file receives a backslash followed by q, which is not a JSON escape; the next row
        // puts an unescaped byte 0x01 into a string, which JSON forbids too.
        QTest::newRow("invalid escape") << QByteArray(valid).replace("\"cleanTermination\"", "\"lastRunID\":\"r\\q\",\"cleanTermination\"");
        QTest::newRow("raw control byte") << QByteArray(valid).replace("\"cleanTermination\"", "\"lastRunID\":\"r\x01\",\"cleanTermination\"");
    }
    void unreadableFile()
    {
        QFETCH(QByteArray, contents);
        writeFile(path_, contents);
        MobileDiagnosticsJournal j;
        diagnostics::loadJournalFile(path_, j);
        QVERIFY(j.persistenceFailed);
        // Clear the one expected difference, so the comparison proves that nothing from the bad
        // file leaked into the journal.
        j.persistenceFailed = false;
        QCOMPARE(j, MobileDiagnosticsJournal::empty());

        // The next save replaces the bad file with a readable one.
        j.persistenceFailed = true;
        // The flag is true while saving and is stored with the rest, so the journal read back must
        // carry it as well.
        diagnostics::saveJournalFile(path_, j);
        MobileDiagnosticsJournal reread;
        diagnostics::loadJournalFile(path_, reread);
        QCOMPARE(reread, j);
    }

    void counterAtItsBoundReads()
    {
        // The bound itself is valid, the counterpart of the row with 1000000001 above.
        writeFile(path_, QByteArray(json::encode(MobileDiagnosticsJournal::empty()))
                             .replace("\"droppedEvents\":0", "\"droppedEvents\":1000000000"));
        MobileDiagnosticsJournal j;
        diagnostics::loadJournalFile(path_, j);
        QVERIFY(!j.persistenceFailed);
        QCOMPARE(j.droppedEvents, MobileDiagnosticsJournal::maxDropped);
        // Adding the largest 64-bit value to 1,000,000,000 would overflow a plain signed sum. The
        // count has to stay at its bound.
        j.addDropped(std::numeric_limits<qint64>::max());
        QCOMPARE(j.droppedEvents, MobileDiagnosticsJournal::maxDropped);
    }

    // Something other than a regular file at the path: read without blocking or following it,
    // counted as unreadable, and replaced by a regular file at the next save.
    void nonRegularPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a valid journal") << "link";
        QTest::newRow("dangling link") << "dangling";
    }
    void nonRegularPath()
    {
        QFETCH(QString, kind);
        QVERIFY(QDir().mkpath(folder_));
        const QString target = folder_ + "/elsewhere.json";
        MobileDiagnosticsJournal stored = fullJournal();
        const QByteArray targetBytes = json::encode(stored);
        const QByteArray encodedPath = QFile::encodeName(path_);
        if (kind == "fifo") {
            // Opening a FIFO for reading normally waits for a writer, and there is none here. A
            // load that did so would hang the test rather than fail it.
            QCOMPARE(::mkfifo(encodedPath.constData(), 0600), 0);
        } else {
            if (kind == "link")
                writeFile(target, targetBytes);
            // For "dangling" the target was not written, so the link points at nothing. It must
            // still count as unreadable and not as a missing file, which would leave the flag
            // false.
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), encodedPath.constData()), 0);
        }

        MobileDiagnosticsJournal j;
        diagnostics::loadJournalFile(path_, j);
        // In the "link" row the target is a perfectly valid journal, so only the link itself can
        // be the reason for the refusal.
        QVERIFY(j.persistenceFailed);
        j.persistenceFailed = false;
        QCOMPARE(j, MobileDiagnosticsJournal::empty());

        diagnostics::saveJournalFile(path_, j);
        QVERIFY(!j.persistenceFailed);
        // Both checks are needed: isFile follows links, so a link to a regular file would pass the
        // first one.
        QVERIFY(QFileInfo(path_).isFile() && !QFileInfo(path_).isSymLink());
        // The save must have replaced the link's name. Had it written through the link, the target
        // would now hold the empty journal.
        if (kind == "link")
            QCOMPARE(readAll(target), targetBytes);
        MobileDiagnosticsJournal reread;
        diagnostics::loadJournalFile(path_, reread);
        QCOMPARE(reread, j);
    }

    // The journal's folder is a link to another folder: neither read through nor written into;
    // the other folder stays as it was.
    void linkedFolderRefused()
    {
        const QString elsewhere = QFileInfo(folder_).absolutePath() + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        // In Qt's permission bits 0x7755 means 0755 on disk, looser than the 0700 a save gives its
        // own folder. The mode check at the end uses this to show that the linked folder was not
        // tightened.
        QVERIFY(QFile::setPermissions(elsewhere, QFileDevice::Permissions(0x7755)));
        const QString planted = elsewhere + "/" + QFileInfo(path_).fileName();
        const QByteArray plantedBytes = json::encode(fullJournal());
        // A readable journal waits behind the link, so a load that followed the link would succeed
        // and the flag would stay false.
        writeFile(planted, plantedBytes);
        QVERIFY(QDir().mkpath(QFileInfo(folder_).absolutePath()));
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder_).constData()), 0);

        MobileDiagnosticsJournal j;
        diagnostics::loadJournalFile(path_, j);
        QVERIFY(j.persistenceFailed);
        j.persistenceFailed = false;
        QCOMPARE(j, MobileDiagnosticsJournal::empty());

        diagnostics::saveJournalFile(path_, j);
        QVERIFY(j.persistenceFailed);
        QCOMPARE(readAll(planted), plantedBytes);
        // Hidden files are listed too, so a temporary file left behind in the other folder would
        // also be found.
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path_).fileName()});
        QVERIFY(QFileInfo(folder_).isSymLink());
        QCOMPARE(modeOf(elsewhere), mode_t(0755));
    }

    void optionalNullReadsAsAbsent()
    {
        QByteArray data = json::encode(MobileDiagnosticsJournal::empty());
        // Null is accepted for these optional fields, unlike the null cleanTermination among the
        // unreadable files.
        data.replace("\"cleanTermination\"", "\"binding\":null,\"lastRunID\":null,\"scopeStartedAt\":null,\"cleanTermination\"");
        writeFile(path_, data);
        MobileDiagnosticsJournal j;
        diagnostics::loadJournalFile(path_, j);
        QCOMPARE(j, MobileDiagnosticsJournal::empty());
    }

    void replacedAtomically()
    {
        MobileDiagnosticsJournal first = fullJournal();
        diagnostics::saveJournalFile(path_, first);
        const QByteArray before = readAll(path_);
        const QString link = folder_ + "/old-link";
        // A second hard link keeps the old file reachable after its name is taken over. An
        // in-place rewrite would change the bytes seen through both names.
        QCOMPARE(::link(QFile::encodeName(path_).constData(), QFile::encodeName(link).constData()), 0);

        MobileDiagnosticsJournal second = MobileDiagnosticsJournal::empty(true);
        diagnostics::saveJournalFile(path_, second);
        // The old file was not rewritten in place: a new file took its name.
        QCOMPARE(readAll(link), before);
        QCOMPARE(readAll(path_), json::encode(second));
        QCOMPARE(modeOf(path_), mode_t(0600));
        // The two entries are the journal and the hard link made above.
        QCOMPARE(QDir(folder_).entryList(QDir::Files).size(), 2);  // no temporary file left behind
    }

    void existingFolderMadePrivate()
    {
        QVERIFY(QDir().mkpath(folder_));
        // Folder and file start out as 0755 and 0644, so the private modes checked below can only
        // come from the save. It tightens what exists and not just what it creates.
        QFile::setPermissions(folder_, QFileDevice::Permissions(0x7755));
        writeFile(path_, "{}");
        QFile::setPermissions(path_, QFileDevice::Permissions(0x6644));
        MobileDiagnosticsJournal j;
        diagnostics::saveJournalFile(path_, j);
        QCOMPARE(modeOf(folder_), mode_t(0700));
        QCOMPARE(modeOf(path_), mode_t(0600));
    }

    void saveFailureSetsFlag()
    {
        // The journal's folder cannot be made: a file holds its name.
        writeFile(folder_, "not a folder");
        MobileDiagnosticsJournal j;
        diagnostics::saveJournalFile(path_, j);
        QVERIFY(j.persistenceFailed);

        MobileDiagnosticsJournal k;
        // An empty path is the second way to fail: it sets the flag as well.
        diagnostics::saveJournalFile(QString(), k);
        QVERIFY(k.persistenceFailed);
    }

    void successfulSaveKeepsFlag()
    {
        MobileDiagnosticsJournal j;
        // A save that works must not clear an earlier failure. The flag is also written to the
        // file, so the next load still reports it.
        j.persistenceFailed = true;
        diagnostics::saveJournalFile(path_, j);
        QVERIFY(j.persistenceFailed);
        MobileDiagnosticsJournal reread;
        diagnostics::loadJournalFile(path_, reread);
        QVERIFY(reread.persistenceFailed);
    }

    // --- retention ---

    void countCapDropsOldest()
    {
        MobileDiagnosticsJournal j;
        // Fills the journal exactly to its cap without going through append, so the single append
        // below is what pushes it over.
        for (int i = 0; i < 1000; ++i)
            j.events.push_back(sample("call", "info"));
        const QString oldest = j.events.front().id;
        const QString second = j.events.at(1).id;
        j.append(sample("call", "warning"), now);
        QCOMPARE(j.events.size(), std::size_t(1000));
        QCOMPARE(j.droppedEvents, qint64(1));
        QVERIFY(j.events.front().id != oldest);
        // Exactly one event went, from the front: the former second is now first and the new one
        // is at the end.
        QCOMPARE(j.events.front().id, second);
        QCOMPARE(j.events.back().severity, QStringLiteral("warning"));
    }

    void droppedCountSaturates()
    {
        MobileDiagnosticsJournal j;
        // One below the bound. Trimming 1,003 events to 1,000 drops three, which would give
        // 1,000,000,002, so the count must stop at 1,000,000,000. The append then drops one more
        // without moving it.
        j.droppedEvents = 999'999'999;
        for (int i = 0; i < 1003; ++i)
            j.events.push_back(sample("app", "info"));
        j.trim(now);
        QCOMPARE(j.droppedEvents, qint64(1'000'000'000));
        j.append(sample("app", "info"), now);
        QCOMPARE(j.droppedEvents, qint64(1'000'000'000));
    }

    void sizeCap()
    {
        MobileDiagnosticsJournal j;
        for (int i = 0; i < 100; ++i) {
            MobileDiagnosticEvent e = sample("call", "info");
            // About 5,000 bytes for each of 100 events comes close to the size cap while staying
            // far below the cap of 1,000 events.
            e.crash_signature = QString(5000, 'x');
            j.events.push_back(e);
        }
        // The gap is filled by lengthening the last signature. Each 'x' is one byte in the
        // encoding, so the list ends up exactly at 524,288 bytes, which is still allowed.
        const qsizetype shortBy = MobileDiagnosticsJournal::maxEncodedEventBytes -
                                  MobileDiagnosticsJournal::encodeEvents(j.events).size();
        j.events.back().crash_signature = QString(5000 + shortBy, 'x');
        QCOMPARE(MobileDiagnosticsJournal::encodeEvents(j.events).size(), qsizetype(524'288));

        j.trim(now);
        QCOMPARE(j.events.size(), std::size_t(100));
        QCOMPARE(j.droppedEvents, qint64(0));

        // Taken before the trim: the event at index 50 should become the first one.
        const QString firstKept = j.events.at(50).id;
        *j.events.back().crash_signature += 'x';  // 524,289 bytes
        j.trim(now);
        // One byte too many costs 50 events, not one. Oldest events go in a block, and unlike
        // removals by age they are counted as dropped.
        QCOMPARE(j.events.size(), std::size_t(50));
        QCOMPARE(j.droppedEvents, qint64(50));
        QCOMPARE(j.events.front().id, firstKept);
    }

    void sizeCapWithFewEventsRemovesAll()
    {
        MobileDiagnosticsJournal j;
        for (int i = 0; i < 3; ++i) {
            MobileDiagnosticEvent e = sample("call", "error");
            // Three events make over 600,000 bytes. Two would fit the cap, but the block of 50
            // covers the whole list, so none is left and three are counted.
            e.crash_signature = QString(200'000, 'x');
            j.events.push_back(e);
        }
        j.trim(now);
        QVERIFY(j.events.empty());
        QCOMPARE(j.droppedEvents, qint64(3));
    }

    void ageRules_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<qint64>("ageSeconds");  // negative: ahead of now
        QTest::addColumn<bool>("kept");
        const qint64 day = 86'400;
        // The age limits are inclusive. Network info is kept for 7 days, while call and app info,
        // warnings and errors get 30; one second more removes the event.
        QTest::newRow("network info 7 days") << "network" << "info" << 7 * day << true;
        QTest::newRow("network info 7 days + 1 s") << "network" << "info" << 7 * day + 1 << false;
        QTest::newRow("network info 8 days") << "network" << "info" << 8 * day << false;
        QTest::newRow("call info 8 days") << "call" << "info" << 8 * day << true;
        QTest::newRow("app info 8 days") << "app" << "info" << 8 * day << true;
        QTest::newRow("call info 30 days") << "call" << "info" << 30 * day << true;
        QTest::newRow("call info 30 days + 1 s") << "call" << "info" << 30 * day + 1 << false;
        QTest::newRow("network warning 29 days") << "network" << "warning" << 29 * day << true;
        QTest::newRow("api error 30 days + 1 s") << "api" << "error" << 30 * day + 1 << false;
        // An event may lie up to 300 seconds ahead of the clock, and at 301 it is removed even as
        // an error.
        QTest::newRow("300 s ahead") << "call" << "error" << qint64(-300) << true;
        QTest::newRow("301 s ahead") << "call" << "error" << qint64(-301) << false;
    }
    void ageRules()
    {
        QFETCH(QString, category);
        QFETCH(QString, severity);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, kept);
        MobileDiagnosticsJournal j;
        // A negative age is subtracted too, so -300 places the event 300 seconds after now.
        j.events.push_back(sample(category, severity, now.addSecs(-ageSeconds)));
        j.trim(now);
        QCOMPARE(j.events.size(), std::size_t(kept ? 1 : 0));
        QCOMPARE(j.droppedEvents, qint64(0));  // age and policy removals are not counted
    }

    void unreadableTimestampRemoved()
    {
        MobileDiagnosticsJournal j;
        j.events.push_back(sample("call", "error"));
        // Text that is no date has no age, so the event is removed instead of being kept forever.
        // The valid second event shows that the rest of the list is untouched.
        j.events.back().occurred_at = "yesterday";
        j.events.push_back(sample("call", "error"));
        j.trim(now);
        QCOMPARE(j.events.size(), std::size_t(1));
        QCOMPARE(j.events.front().occurred_at, serverDate(now));
    }

    void staleCallsAndSignatures()
    {
        MobileDiagnosticsJournal j;
        j.calls["fresh"] = {"fresh", std::nullopt, "run", now.addSecs(-86'400)};
        // A pending call is kept for 86,400 seconds, one full day, and goes at 86,401.
        j.calls["stale"] = {"stale", std::nullopt, "run", now.addSecs(-86'401)};
        // The signatures are the texts "0" to "100", one over the cap of 100. The oldest, "0",
        // goes, which leaves "1" at the front.
        for (int i = 0; i < 101; ++i)
            j.metricSignatures.push_back(QString::number(i));
        j.trim(now);
        QCOMPARE(j.calls.size(), std::size_t(1));
        QVERIFY(j.calls.contains("fresh"));
        QCOMPARE(j.metricSignatures.size(), std::size_t(100));
        QCOMPARE(j.metricSignatures.front(), QStringLiteral("1"));
        QCOMPARE(j.metricSignatures.back(), QStringLiteral("100"));
    }

    void admission_data()
    {
        QTest::addColumn<QString>("mode");  // empty: no policy
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<bool>("admitted");
        // Without a policy, admission works as for "errors": info is taken from call and app but
        // not from api, while a warning is taken from api too.
        QTest::newRow("no policy, api info") << "" << "api" << "info" << false;
        QTest::newRow("no policy, call info") << "" << "call" << "info" << true;
        QTest::newRow("no policy, app info") << "" << "app" << "info" << true;
        QTest::newRow("no policy, api warning") << "" << "api" << "warning" << true;
        QTest::newRow("errors, api info") << "errors" << "api" << "info" << false;
        QTest::newRow("errors, call info") << "errors" << "call" << "info" << true;
        QTest::newRow("errors, network critical") << "errors" << "network" << "critical" << true;
        QTest::newRow("detailed, api info") << "detailed" << "api" << "info" << true;
        QTest::newRow("expired detailed, api info") << "expired" << "api" << "info" << false;
        QTest::newRow("off, call error") << "off" << "call" << "error" << false;
    }
    void admission()
    {
        QFETCH(QString, mode);
        QFETCH(QString, category);
        QFETCH(QString, severity);
        QFETCH(bool, admitted);
        MobileDiagnosticsJournal j;
        // "expired" is a marker of this test, not a policy mode. It stands for a detailed policy
        // whose expiry is one second past, which must admit like "errors".
        if (mode == "expired")
            j.policy = policy("detailed", serverDate(now.addSecs(-1)));
        else if (mode == "detailed")
            j.policy = policy("detailed", serverDate(now.addDays(1)));
        else if (!mode.isEmpty())
            j.policy = policy(mode);
        j.append(sample(category, severity), now);
        QCOMPARE(j.events.size(), std::size_t(admitted ? 1 : 0));
        // What is not admitted is not counted as lost either.
        QCOMPARE(j.droppedEvents, qint64(0));
    }

    void offPolicyEmptiesJournal()
    {
        MobileDiagnosticsJournal j = fullJournal();
        // Drops the held detailed policy, so the adoption starts from none.
        j.policy.reset();
        QVERIFY(j.adoptPolicy(policy("off"), now));
        QVERIFY(j.events.empty());
        QVERIFY(j.calls.empty());
        // The fixture held 3 dropped events, a set failure flag and an unclean termination.
        // Switching off resets these along with the events and calls.
        QCOMPARE(j.droppedEvents, qint64(0));
        QVERIFY(!j.persistenceFailed);
        QVERIFY(j.cleanTermination);
        QCOMPARE(j.policy, std::optional(policy("off")));
        // Scope and signatures stay.
        QVERIFY(j.binding);
        QCOMPARE(j.metricSignatures.size(), std::size_t(2));
        // Nothing is admitted afterwards.
        j.append(sample("call", "critical"), now);
        QVERIFY(j.events.empty());
    }

    void adoptingErrorsTrimsMinorInfo()
    {
        MobileDiagnosticsJournal j;
        j.policy = policy("detailed", serverDate(now.addDays(1)));
        j.append(sample("network", "info"), now);
        j.append(sample("call", "info"), now);
        QCOMPARE(j.events.size(), std::size_t(2));
        QVERIFY(j.adoptPolicy(policy("errors"), now));
        // Adoption trims at once: the network info admitted under "detailed" is removed without
        // waiting for the next append.
        QCOMPARE(j.events.size(), std::size_t(1));
        QCOMPARE(j.events.front().category, QStringLiteral("call"));
    }

    void invalidPolicyChangesNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QString>("expiresAt");
        // Modes are matched exactly, so neither an unknown word nor "Off" with a capital is
        // accepted.
        QTest::newRow("unknown mode") << "verbose" << "1" << "";
        QTest::newRow("mode in other case") << "Off" << "1" << "";
        QTest::newRow("empty revision") << "off" << "" << "";
        QTest::newRow("257-byte revision") << "off" << QString(257, 'r') << "";
        // The limit counts UTF-8 bytes, not characters: 129 letters of two bytes each make 258,
        // over the 256 allowed.
        QTest::newRow("multi-byte revision over 256 bytes") << "errors" << QString(129, QChar(0xE9)) << "";
        QTest::newRow("detailed without expiry") << "detailed" << "1" << "";
        QTest::newRow("detailed with bad expiry") << "detailed" << "1" << "tomorrow";
    }
    void invalidPolicyChangesNothing()
    {
        QFETCH(QString, mode);
        QFETCH(QString, revision);
        QFETCH(QString, expiresAt);
        // An empty text in the table means that no expiry is set at all, which differs from the
        // unreadable date in the last row.
        MobileDiagnosticsPolicy p = policy(mode, expiresAt.isEmpty() ? std::nullopt : std::optional(expiresAt));
        p.revision = revision;
        MobileDiagnosticsJournal j = fullJournal();
        QVERIFY(!j.adoptPolicy(p, now));
        // The whole journal is compared, so a refused policy may not even trim or reset a flag.
        QCOMPARE(j, fullJournal());
    }

    void validPolicyEdges()
    {
        MobileDiagnosticsPolicy p = policy("errors");
        // Exactly 256 bytes is the longest valid revision, one less than the refused row above.
        p.revision = QString(256, 'r');
        QVERIFY(p.isValid());
        MobileDiagnosticsPolicy past = policy("detailed", serverDate(now.addDays(-1)));
        // A past expiry does not make a policy invalid. It stays adoptable and only falls back to
        // "errors" in effect.
        QVERIFY(past.isValid());
        QCOMPARE(past.effectiveMode(now), QStringLiteral("errors"));
        MobileDiagnosticsPolicy atExpiry = policy("detailed", serverDate(now));
        // The expiry moment already counts as expired; one second earlier the mode is still
        // "detailed".
        QCOMPARE(atExpiry.effectiveMode(now), QStringLiteral("errors"));
        QCOMPARE(atExpiry.effectiveMode(now.addSecs(-1)), QStringLiteral("detailed"));
    }

    // --- revision scopes, upload batch, accepted events ---

    void revisionScopes_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("received");
        QTest::addColumn<bool>("differs");
        // The scope is the first non-empty part between dots. "12.4" and "12.5" share "12", and
        // "120.1" differs because parts are compared whole, not as prefixes.
        QTest::newRow("12.4 to 12.5") << "12.4" << "12.5" << false;
        QTest::newRow("12.4 to 13.0") << "12.4" << "13.0" << true;
        QTest::newRow("12.4 to 12") << "12.4" << "12" << false;
        QTest::newRow("12.4 to 120.1") << "12.4" << "120.1" << true;
        QTest::newRow("leading dot: .7.1 to 7.2") << ".7.1" << "7.2" << false;
        QTest::newRow("leading dots: ..7 to 8") << "..7" << "8" << true;
        // Revisions made of dots have no scope. Two of them count as equal, while one against "1"
        // differs.
        QTest::newRow("only dots on both sides") << "..." << "." << false;
        QTest::newRow("only dots on one side") << "..." << "1" << true;
        QTest::newRow("no dot at all") << "abc" << "abc" << false;
        QTest::newRow("letter case counts") << "A.1" << "a.1" << true;
    }
    void revisionScopes()
    {
        QFETCH(QString, held);
        QFETCH(QString, received);
        QFETCH(bool, differs);
        MobileDiagnosticsPolicy a = policy("errors");
        MobileDiagnosticsPolicy b = policy("errors");
        a.revision = held;
        b.revision = received;
        QCOMPARE(MobileDiagnosticsPolicy::revisionScopeDiffers(a, b), differs);
        // The comparison must not depend on which revision is held and which is received.
        QCOMPARE(MobileDiagnosticsPolicy::revisionScopeDiffers(b, a), differs);
    }

    void uploadBatchSize_data()
    {
        QTest::addColumn<qint64>("maxEvents");
        QTest::addColumn<int>("size");
        // The batch size follows max_events within 1 to 50: 200 becomes 50, and 0 or -4 becomes 1,
        // so a policy with a useless number still lets events through.
        QTest::newRow("max_events 200") << qint64(200) << 50;
        QTest::newRow("max_events 50") << qint64(50) << 50;
        QTest::newRow("max_events 10") << qint64(10) << 10;
        QTest::newRow("max_events 1") << qint64(1) << 1;
        QTest::newRow("max_events 0") << qint64(0) << 1;
        QTest::newRow("max_events -4") << qint64(-4) << 1;
    }
    void uploadBatchSize()
    {
        QFETCH(qint64, maxEvents);
        QFETCH(int, size);
        MobileDiagnosticsJournal j;
        j.policy = policy("errors");
        j.policy->max_events = maxEvents;
        // 120 admitted events with non-admitted ones in between.
        std::vector<QString> admitted;
        // Adds an info event that "errors" does not admit before each error. A batch that counted
        // the skipped ones towards its size would come out short.
        for (int i = 0; i < 120; ++i) {
            j.events.push_back(sample("api", "info"));
            j.events.push_back(sample("api", "error"));
            admitted.push_back(j.events.back().id);
        }
        const std::vector<MobileDiagnosticEvent> batch = j.uploadBatch(now);
        QCOMPARE(batch.size(), std::size_t(size));
        for (int i = 0; i < size; ++i)
            QCOMPARE(batch[i].id, admitted[i]);
    }

    void uploadBatchFollowsEffectiveMode()
    {
        MobileDiagnosticsJournal j;
        j.events = {sample("network", "info"), sample("call", "info"), sample("sip", "warning")};
        // This differs from admission, where events are also stored without a policy. They are
        // kept until a policy allows sending.
        QVERIFY(j.uploadBatch(now).empty());  // no policy: nothing is sent

        j.policy = policy("detailed", serverDate(now.addSecs(60)));
        QCOMPARE(j.uploadBatch(now).size(), std::size_t(3));
        // Once the detailed mode has expired the batch is chosen as for "errors".
        const std::vector<MobileDiagnosticEvent> expired = j.uploadBatch(now.addSecs(60));
        QCOMPARE(expired.size(), std::size_t(2));
        QCOMPARE(expired.front().category, QStringLiteral("call"));

        j.policy = policy("off");
        QVERIFY(j.uploadBatch(now).empty());
        j.policy = policy("errors");
        j.policy->revision.clear();  // an invalid held policy sends nothing
        QVERIFY(j.uploadBatch(now).empty());
    }

    void removeAcceptedOnlySentOnes()
    {
        MobileDiagnosticsJournal j;
        // Four events that differ only in their IDs, so removal can go by nothing else.
        j.events = {sample("call", "info"), sample("call", "info"), sample("call", "info"), sample("call", "info")};
        const QString a = j.events[0].id, b = j.events[1].id, c = j.events[2].id, late = j.events[3].id;
        // a, b and c were sent; the service accepts a and c, and names the unsent event and an unknown id.
        j.removeAccepted({c, a, late, "unknown"}, {a, b, c});
        QCOMPARE(j.events.size(), std::size_t(2));
        QCOMPARE(j.events[0].id, b);
        QCOMPARE(j.events[1].id, late);
    }
};

QTEST_GUILESS_MAIN(TstDiagnosticsJournal)
#include "tst_diagnostics_journal.moc"

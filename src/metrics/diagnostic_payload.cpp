/*
 * Turns a crash or hang record into the payload that the intake reads. payloadFromRecord()
 * converts the times, has callStackTreeJSON() nest the frames into one chain, and puts the result
 * into a crash or a hang entry. Counts and indices are not checked here, so the record must have
 * passed recordDecode() or been filled within the same limits.
 */
#include "metrics/diagnostic_payload.h"

#include "metrics/diagnostic_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace velmora::metrics {

namespace {

QString hex(const std::uint8_t *bytes, std::size_t size)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size)).toHex());
}

QJsonObject frameObject(const DiagnosticRecord &record, std::uint32_t index)
{
    const RecordFrame &frame = record.frames[index];
    QJsonObject object;
    object.insert(QStringLiteral("sampleCount"), 1);
    // Tested before the index is used: recordNoModule lies far outside the modules array.
    if (frame.module == recordNoModule) {
        object.insert(QStringLiteral("binaryName"), QStringLiteral("???"));
        object.insert(QStringLiteral("address"), 0);
        object.insert(QStringLiteral("offsetIntoBinaryTextSegment"), 0);
        return object;
    }
    const RecordModule &module = record.modules[frame.module];
    object.insert(QStringLiteral("binaryName"), QString::fromUtf8(module.name));
    if (module.buildIDSize > 0)
        object.insert(QStringLiteral("binaryUUID"), hex(module.buildID, module.buildIDSize));
    object.insert(QStringLiteral("address"), static_cast<qint64>(frame.address));
    object.insert(QStringLiteral("offsetIntoBinaryTextSegment"), static_cast<qint64>(frame.textOffset));
    return object;
}

QDateTime timeOf(std::int64_t ns)
{
    // Whole milliseconds only: 1,999,999 ns becomes 1 ms.
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000, QTimeZone::utc());
}

}  // namespace

QByteArray callStackTreeJSON(const DiagnosticRecord &record)
{
    QJsonArray roots;
    if (record.frameCount > 0) {
        QJsonObject chain;
        // Runs from the outermost frame inwards, each frame taking the chain built so far as its
        // only subframe. With three frames, 2 is built first, 1 wraps it and 0 wraps both, so
        // frame 0 becomes the root.
        for (std::uint32_t i = record.frameCount; i-- > 0;) {
            QJsonObject frame = frameObject(record, i);
            if (i + 1 < record.frameCount)
                frame.insert(QStringLiteral("subFrames"), QJsonArray{chain});
            chain = frame;
        }
        roots.append(chain);
    }
    QJsonObject stack;
    stack.insert(QStringLiteral("threadAttributed"), true);
    // Without frames the list is empty, but the stack entry is still written.
    stack.insert(QStringLiteral("callStackRootFrames"), roots);
    QJsonObject tree;
    tree.insert(QStringLiteral("callStackPerThread"), true);
    tree.insert(QStringLiteral("callStacks"), QJsonArray{stack});
    return QJsonDocument(tree).toJson(QJsonDocument::Compact);
}

DiagnosticPayload payloadFromRecord(const DiagnosticRecord &record)
{
    DiagnosticPayload payload;
    payload.timeStampBegin = timeOf(record.beginNs);
    payload.timeStampEnd = timeOf(record.endNs);
    const CallStackTree tree(callStackTreeJSON(record));
    const QString version = QString::fromUtf8(record.applicationVersion);
    const DiagnosticMetaData metaData{QString::fromUtf8(record.applicationBuild)};
    // Only two kinds pass recordDecode(), so whatever is not a crash is a hang here.
    if (record.kind == static_cast<std::uint32_t>(RecordKind::Crash)) {
        CrashDiagnostic crash;
        crash.signal = record.signal;
        // Without the flag the optional stays empty, so a stored 0 is not taken for a fault code.
        if (record.flags & recordHasExceptionCode)
            crash.exceptionCode = record.exceptionCode;
        crash.callStackTree = tree;
        crash.applicationVersion = version;
        crash.metaData = metaData;
        payload.crashDiagnostics.push_back(crash);
    } else {
        HangDiagnostic hang;
        // Nanoseconds to seconds: 2,500,000,000 gives 2.5.
        hang.hangDuration = static_cast<double>(record.durationNs) / 1e9;
        hang.callStackTree = tree;
        hang.applicationVersion = version;
        hang.metaData = metaData;
        payload.hangDiagnostics.push_back(hang);
    }
    return payload;
}

}  // namespace velmora::metrics

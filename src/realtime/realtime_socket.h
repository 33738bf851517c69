// The socket of one realtime connection: JSON objects out, frames in.
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <QCoro/QCoroTask>

namespace velmora::realtime {

class IncomingRealtimeSocket {
public:
    virtual ~IncomingRealtimeSocket() = default;

    // Sends the object as one compact JSON text frame, once the connection is open; throws the
    // failure of the opening or of the connection.
    virtual QCoro::Task<void> send(QJsonObject message) = 0;
    // The next frame's bytes (text as UTF-8); throws once the connection failed or closed.
    virtual QCoro::Task<QByteArray> receive() = 0;
    // Ends the connection with close code 1000; waits for nothing, never fails, harmless twice.
    // A waiting send or receive then fails.
    virtual void close() = 0;
};

}  // namespace velmora::realtime

// The notifications between the application and its tray plug-in, on the default centre with a
// null object, posted and delivered on the main thread. The plug-in shares no code with the
// application and spells these itself; names and keys compare as exact strings.
#pragma once

#include <QString>

namespace velmora::desktop::tray {

// Application to plug-in: the condensed state. "status" and "symbol" (text) and "inCall"
// (a Boolean) always; "incoming" (the ringing call's id) and "caller" (text) only together,
// while a call rings.
inline const QString stateName = QStringLiteral("VelmoraTrayState");
inline const QString statusKey = QStringLiteral("status");
inline const QString symbolKey = QStringLiteral("symbol");
inline const QString inCallKey = QStringLiteral("inCall");
inline const QString incomingKey = QStringLiteral("incoming");
inline const QString callerKey = QStringLiteral("caller");

// Plug-in to application: answer ("answer" true) or decline the ringing call "id" (text).
inline const QString actionName = QStringLiteral("VelmoraTrayAction");
inline const QString idKey = QStringLiteral("id");
inline const QString answerKey = QStringLiteral("answer");

// Application to plug-in: an update offer, "version" (text) and "download" (a QUrl); an empty
// map withdraws the offer.
inline const QString updateName = QStringLiteral("VelmoraUpdate");
inline const QString versionKey = QStringLiteral("version");
inline const QString downloadKey = QStringLiteral("download");

}  // namespace velmora::desktop::tray

// The demo tenant "Demo": the service double's answers for Ana Demo, with alice's SIP account at
// a kamailio fixture, a directory, history, contacts, tags, presence, call tasks, the realtime
// ticket and feed, and an update feed that offers nothing newer.
//
//     ServiceDouble service;
//     RealtimeDouble realtime(service);
//     realtime.listen();
//     serveDemoTenant(service, realtime, kamailio);
#pragma once

#include "support/kamailio_fixture.h"
#include "support/realtime_double.h"
#include "support/service_double.h"

#include <QJsonObject>
#include <QString>

namespace velmora::test::demo {

// The sign-in of the demo tenant's user.
inline constexpr char email[] = "demo@velmora.test";
inline constexpr char password[] = "velmora-demo";

// The extension of a directory user that rings alice by default (a name shows for it).
QString directoryCaller();

// The tokens of the session the sign-in gives (and a restored session holds).
inline constexpr char sessionId[] = "demo-session";
inline constexpr char accessToken[] = "demo-access";
inline constexpr char refreshToken[] = "demo-refresh";

// The signed-in user Ana Demo with her tenant and her "mobile" extension.
QJsonObject userJson();

// About thirty calls of the last days, each with its outcome: answered, missed, outgoing and
// withheld (no number).
QJsonObject historyJson();

// Routes every request of the demo tenant on `service` and answers the feed on `realtime`.
void serveDemoTenant(ServiceDouble &service, RealtimeDouble &realtime, const KamailioFixture &kamailio);

}  // namespace velmora::test::demo

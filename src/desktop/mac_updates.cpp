/*
 * Polls the update feed until the object is gone, checks each answer against the running version
 * and the one download address allowed, and passes the result on as an invitation and as a post to
 * the notification centre. start() launches run(), which fetches over a session of its own, hands
 * an accepted body to answer() and then sleeps for a time that depends on the outcome. validate()
 * decides what counts as a release; a postponement kept in the preferences hides the invitation
 * only.
 */
#include "desktop/mac_updates.h"

#include "api/client/production_transport.h"
#include "api/client/service_endpoint.h"
#include "desktop/tray_contract.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <array>
#include <memory>

#include <time.h>

namespace velmora::desktop {

namespace {

// later() writes both values and postponed() reads both: the version put off, and the wall-clock
// second until which it stays hidden.
const QString versionKey = QStringLiteral("updateVersion");
const QString afterKey = QStringLiteral("updateAfter");

// Three parts, each 0 or one to five digits without a leading zero.
const QRegularExpression &versionPattern()
{
    // \z binds the very end, where $ would also let a final newline through. "1.20.3" matches;
    // "1.02.3" and "1.2" do not.
    static const QRegularExpression pattern(
        QStringLiteral(R"(\A(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})\z)"));
    return pattern;
}

// The parts of a version of the pattern; none for any other text.
std::optional<std::array<int, 3>> versionParts(const QString &version)
{
    const QRegularExpressionMatch match = versionPattern().match(version);
    if (!match.hasMatch())
        return std::nullopt;
    // Each part is at most 99999, so toInt() cannot overflow.
    return std::array<int, 3>{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

// The only address a release of `version` may be downloaded from.
QString downloadAddress(const QString &apiHost, const QString &arch, const QString &version)
{
    // The folder and the file name both carry the version, so a feed that pairs one version with
    // the address of another fails the comparison in validate().
    return QStringLiteral("https://") + apiHost + QStringLiteral("/storage/downloads/velmora/linux/") + version +
           QStringLiteral("/velmora_") + version + QLatin1Char('_') + arch + QStringLiteral(".deb");
}

std::int64_t bootTimeMs()
{
    timespec now{};
    // CLOCK_BOOTTIME counts through suspend and does not move when the wall clock is set;
    // CLOCK_MONOTONIC would stand still during suspend.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Waits `duration` of `clock`, looking at it at least once a minute so that suspended time counts.
QCoro::Task<void> sleepOn(std::function<std::int64_t()> clock, std::chrono::seconds duration)
{
    // The end is fixed once, so late timers do not add up: 150 s is waited as 60, 60 and 30. After
    // a long suspend the time is found used up at the next look, not after the full remainder.
    const std::int64_t end = clock() + std::chrono::milliseconds(duration).count();
    for (;;) {
        const std::int64_t left = end - clock();
        if (left <= 0)
            co_return;
        const std::chrono::milliseconds step(std::min<std::int64_t>(left, 60'000));
        co_await QCoro::sleepFor(step);
    }
}

// One transfer's outcome as it goes.
struct Transfer {
    QByteArray body;
    bool failed = false;
};

// Reads what arrived; past the limit the transfer is cut and failed.
void collect(QNetworkReply *reply, Transfer &transfer)
{
    if (transfer.failed)
        return;
    transfer.body += reply->readAll();
    if (transfer.body.size() > MacUpdates::maximumBody) {
        // Set before abort(), which can emit finished() before it returns; whatever runs then must
        // already see the transfer as failed.
        transfer.failed = true;
        transfer.body.clear();
        reply->abort();
    }
}

// One GET of the feed; its body when the check succeeded, none for any failure.
QCoro::Task<std::optional<QByteArray>> fetchFeed(QNetworkAccessManager &manager, QUrl feedUrl, QSslConfiguration tls)
{
    QNetworkRequest request(feedUrl);
    // A cached feed would hide a new release for as long as the cache kept it, so each check asks
    // the server.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // A redirect is not followed; its 3xx status is then refused by the test for 200 below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setSslConfiguration(tls);

    QNetworkReply *reply = manager.get(request);
    // Shared by the coroutine and the reply's handlers, so it lives until the last of them is
    // gone, in whatever order they end.
    auto transfer = std::make_shared<Transfer>();
    // The timer covers the whole transfer and arriving data does not restart it, so a server that
    // sends a byte now and then is still cut off. As a child of the reply it is deleted with it.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, [reply, transfer]() {
        transfer->failed = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer]() { collect(reply, *transfer); });
    // Qt also takes a name in the common name alone; the certificate must name the host itself.
    const QString host = feedUrl.host();
    // The signal comes when the handshake is done and before request data is sent, so a host
    // refused here never receives the request.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, transfer, host]() {
        if (api::subjectAltNameNamesHost(reply->sslConfiguration().peerCertificate(), host))
            return;
        transfer->failed = true;
        reply->abort();
    });
    limit->start(static_cast<int>(MacUpdates::checkLimit.count()));

    co_await reply;

    limit->stop();
    // Bytes may still be unread when the reply finishes; they count towards the limit as well.
    collect(reply, *transfer);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The absence of an error is not enough: a 204 or a redirect reports none either, yet neither
    // is the feed.
    const bool accepted = !transfer->failed && reply->error() == QNetworkReply::NoError && status.isValid() &&
                          status.toInt() == 200 && reply->url() == feedUrl;
    reply->deleteLater();
    if (!accepted)
        co_return std::nullopt;
    co_return transfer->body;
}

// The loop's own network session: no cache, no cookies, no credentials, no redirects followed.
std::unique_ptr<QNetworkAccessManager> makeSession()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setCache(nullptr);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setStrictTransportSecurityEnabled(false);
    return manager;
}

}  // namespace

MacUpdatesSeam MacUpdatesSeam::fromBuildSettings()
{
    const api::ServiceEndpoint endpoint = api::ServiceEndpoint::fromBuildSettings();
    MacUpdatesSeam seam;
    seam.feedUrl = QUrl(QStringLiteral(VELMORA_UPDATE_ORIGIN "/desktop-updates.json"));
    seam.apiHost = endpoint.baseURL.host();
    seam.arch = QStringLiteral(VELMORA_DEB_ARCH);
    seam.extraCaFile = endpoint.extraCaFile;
    // Wall-clock seconds, because a postponement is stored and must keep its meaning after a
    // restart; the waits of the loop use continuousMs.
    seam.now = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    seam.continuousMs = bootTimeMs;
    return seam;
}

MacUpdates &MacUpdates::shared()
{
    // Never destroyed: it lives for the rest of the process.
    static MacUpdates *const instance =
        new MacUpdates(Seam::fromBuildSettings(), UserDefaults::standard(), NotificationCenter::defaultCenter());
    return *instance;
}

MacUpdates::MacUpdates(Seam seam, UserDefaults &preferences, NotificationCenter &center, QObject *parent)
    : QObject(parent), seam_(std::move(seam)), preferences_(preferences), center_(center)
{
    // Either clock may be left empty in the seam and is filled in here, so later code calls both
    // without a check. An empty sleep is replaced in run().
    if (!seam_.now)
        seam_.now = Seam::fromBuildSettings().now;
    if (!seam_.continuousMs)
        seam_.continuousMs = bootTimeMs;
}

MacUpdates::~MacUpdates() = default;

QVariantMap MacUpdates::invitationMap() const
{
    if (!invitation_)
        return {};
    return {{QStringLiteral("version"), invitation_->version},
            {QStringLiteral("downloadUrl"), invitation_->downloadUrl.toString()}};
}

void MacUpdates::start()
{
    // Keeps it to one loop per object; a second one would double the requests and the posts.
    if (checking_)
        return;
    checking_ = true;
    emit checkingChanged();
    // The task is dropped on purpose of lifetime: a QCoro task starts at once and goes on without
    // its handle, and run() ends by itself when its guarded pointer turns null.
    run(QPointer<MacUpdates>(this));
}

QCoro::Task<void> MacUpdates::run(QPointer<MacUpdates> self)
{
    const QString current = self->seam_.runningVersion.value_or(QCoreApplication::applicationVersion());
    if (current.isEmpty())
        co_return;
    // What the loop needs between awaits is copied into the coroutine before the first one, since
    // self can turn null at any of them. The session lives there too, so it outlasts a fetch
    // during which the object is destroyed.
    const QUrl feedUrl = self->seam_.feedUrl;
    const QSslConfiguration tls = api::ProductionTransport::tlsConfiguration(self->seam_.extraCaFile);
    const std::function<QCoro::Task<void>(std::chrono::seconds)> sleep =
        self->seam_.sleep ? self->seam_.sleep
                          : [clock = self->seam_.continuousMs](std::chrono::seconds d) { return sleepOn(clock, d); };
    const std::unique_ptr<QNetworkAccessManager> session = makeSession();
    for (;;) {
        const std::optional<QByteArray> body = co_await fetchFeed(*session, feedUrl, tls);
        if (!self)
            co_return;
        std::chrono::seconds wait = failedWait;
        // An accepted transfer earns answeredWait even if validate() refuses its body. A failed
        // one leaves the invitation and the last post as they were.
        if (body) {
            self->answer(*body, current);
            wait = answeredWait;
        }
        co_await sleep(wait);
        if (!self)
            co_return;
    }
}

void MacUpdates::answer(const QByteArray &body, const QString &current)
{
    const std::optional<MacRelease> release = validate(body, current, seam_.apiHost, seam_.arch);
    // A valid release sets the invitation unless it is postponed. With no valid release the
    // invitation is withdrawn and an empty map is posted.
    setInvitation(release && !postponed(release->version) ? release : std::nullopt);
    // A postponement never changes the post: the tray keeps offering the version.
    center_.post(tray::updateName, nullptr, release ? userInfo(*release) : QVariantMap());
}

bool MacUpdates::postponed(const QString &version) const
{
    // A postponement holds for one version only: with 1.4.0 put off, 1.4.1 is offered at once.
    if (preferences_.stringValue(versionKey) != version)
        return false;
    bool ok = false;
    const double after = preferences_.value(afterKey).toDouble(&ok);
    // A stored time that is not a number leaves ok false, so the release is shown rather than
    // hidden.
    return ok && after > seam_.now();
}

void MacUpdates::later()
{
    if (!invitation_)
        return;
    // Both values are written before the invitation is cleared, as its version is read here. The
    // release returns with the first answer after the time is up, not at that moment itself.
    preferences_.setValue(versionKey, invitation_->version);
    preferences_.setValue(afterKey, seam_.now() + static_cast<double>(postponement.count()));
    setInvitation(std::nullopt);
}

void MacUpdates::setInvitation(std::optional<MacRelease> release)
{
    // Repeated checks that find the same release emit nothing.
    if (release == invitation_)
        return;
    invitation_ = std::move(release);
    emit invitationChanged();
}

std::optional<MacRelease> MacUpdates::validate(const QByteArray &body, const QString &current)
{
    const Seam build = Seam::fromBuildSettings();
    return validate(body, current, build.apiHost, build.arch);
}

std::optional<MacRelease> MacUpdates::validate(const QByteArray &body, const QString &current, const QString &apiHost,
                                               const QString &arch)
{
    // Checked here too, for a body that did not come through collect().
    if (body.size() > maximumBody)
        return std::nullopt;
    const std::optional<MacRelease::Feed> feed = MacRelease::Feed::decode(body);
    if (!feed || feed->schema != 1)
        return std::nullopt;
    const std::optional<std::array<int, 3>> offered = versionParts(feed->release.version);
    const std::optional<std::array<int, 3>> running = versionParts(current);
    // The arrays compare part by part as numbers, so 1.10.0 is newer than 1.9.9, which a text
    // comparison would reverse. An equal version is refused.
    if (!offered || !running || !(*offered > *running))
        return std::nullopt;
    // The raw text is compared, not the parsed URL, so even an equivalent spelling, such as a host
    // in capitals, is refused.
    if (feed->downloadText != downloadAddress(apiHost, arch, feed->release.version))
        return std::nullopt;
    return feed->release;
}

QVariantMap MacUpdates::userInfo(const MacRelease &release)
{
    // The address travels as a QUrl here, while invitationMap() gives it as text.
    return {{tray::versionKey, release.version}, {tray::downloadKey, release.downloadUrl}};
}

}  // namespace velmora::desktop

// velmora-callctl --ca FILE [--phone] [--alert]
//
// The whole call stack (engine adapter, call coordinator, call-system layer) driven from
// standard input, one command per line:
//   configure HOST PORT TRANSPORT DOMAIN USER AUTHUSER PASSWORD DISPLAYNAME [TENANT EXTENSION]
//       ("-" for empty) applies the account and registers; with a tenant and an extension
//       number, incoming calls are taken in
//   dial NUMBER | end ID | mute ID on|off | dtmf ID DIGITS | calls | quit
//   hold ID on|off   (holds or resumes the call)
//   answer ID   answers a ringing incoming call through a call-system transaction
// Prints "ready" once started, then one line per notification: "call ID STATE CAUSE|-",
// "registration STATE CAUSE|-", "audio STATE [ATTEMPT]"; a failed command prints
// "error TEXT". "calls" prints a "call ID STATE -" line per live call. The end of input is a
// "quit". The account is kept in memory only; passwords are never printed.
//
//   decline ID   refuses a ringing incoming call (486) through a call-system end; "error ..."
//                for a call that is not an unanswered incoming one
// With --phone the commands go through the phone model instead (phone_control.cpp).
// With --alert an incoming call gets the desktop's alert: its notification ("Atender",
// "Recusar"), the ringtone and the sleep inhibitor (all off without it).
#include "phone_control.h"

#include "audio/audio_devices.h"
#include "callsystem/actions.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "storage/keychain_store.h"
#include "storage/memory_keychain_backend.h"
#include "telephony/baresip_engine.h"
#include "telephony/call_audio_session.h"
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/resource_bundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <list>
#include <string>
#include <thread>

using namespace velmora;
using namespace velmora::telephony;

namespace {

// Goes from false to true once and is not reset, even when the registration fails afterwards. Set
// by CallControl::configure() or by the phone control's callback, read by configuredSession().
bool g_configured = false;  // main thread: an account was given

// Flushes after each line because stdout is block-buffered when it is a pipe, and a program
// driving this tool would otherwise wait for output that is still in the buffer.
void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The output side of the "-" convention that run() applies to input: an empty field still takes up
// its place, so the number of words in a line stays fixed.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

void emitError(const std::exception_ptr &error)
{
    printLine(QStringLiteral("error ") + coordinator::errorDescription(error));
}

// A null exception pointer means success and prints nothing. The lambda captures nothing, so it
// may be called after the command that made it has returned.
ErrorCompletion reportingErrors()
{
    return [](std::exception_ptr error) {
        if (error)
            emitError(error);
    };
}

// Turns one input line into one coordinator call. Commands name calls by their string ID, while
// call-system actions need the call's UUID, so mute() and answer() look it up first. Completions
// print failures only.
class CallControl {
public:
    CallControl(std::shared_ptr<VelmoraCallCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}

    void run(const QString &line)
    {
        // Empty parts are kept, so two spaces in a row add an empty word: "dial  5" yields two
        // arguments and ends up as an unknown command. Fields therefore cannot contain spaces.
        QStringList words = line.split(' ');
        for (QString &w : words) {
            if (w == QLatin1String("-"))
                w.clear();
        }
        const QString command = words.takeFirst();
        // Tenant and extension come together or not at all; nine arguments match no branch and are
        // reported as unknown. The same happens to "dial -", whose number has become empty by now.
        if (command == QLatin1String("configure") && (words.size() == 8 || words.size() == 10))
            tasks_.push_back(configure(words));
        else if (command == QLatin1String("dial") && words.size() == 1 && !words[0].isEmpty())
            dial(words[0]);
        else if (command == QLatin1String("end") && words.size() == 1)
            coordinator_->requestEnd(words[0], QStringLiteral("normal-clearing"), reportingErrors());
        else if (command == QLatin1String("decline") && words.size() == 1)
            decline(words[0]);
        else if (command == QLatin1String("mute") && words.size() == 2 &&
                 (words[1] == QLatin1String("on") || words[1] == QLatin1String("off")))
            mute(words[0], words[1] == QLatin1String("on"));
        else if (command == QLatin1String("hold") && words.size() == 2 &&
                 (words[1] == QLatin1String("on") || words[1] == QLatin1String("off")))
            coordinator_->requestHold(words[0], words[1] == QLatin1String("on"), reportingErrors());
        else if (command == QLatin1String("dtmf") && words.size() == 2)
            coordinator_->requestDTMF(words[0], words[1], reportingErrors());
        else if (command == QLatin1String("answer") && words.size() == 1)
            answer(words[0]);
        else if (command == QLatin1String("calls") && words.isEmpty())
            listCalls();
        else
            printLine(QStringLiteral("error unknown command: ") + command);
        // the words may hold a password
        for (QString &w : words)
            w.fill(QChar(0));
    }

private:
    // Takes the words by value because the coroutine can still be suspended when run() overwrites
    // its own list and returns.
    QCoro::Task<void> configure(QStringList words)
    {
        bool portOk = false;
        const int port = words[1].toInt(&portOk);
        // An empty or non-numeric port fails in toInt(); 70000 parses but is above 65535, so it is
        // refused as well. Nothing has been changed at this point, so an earlier account stays in
        // effect.
        if (!portOk || port <= 0 || port > 65535) {
            printLine(QStringLiteral("error invalid port"));
            co_return;
        }
        VelmoraSipAccount account;
        account.host = words[0];
        account.port = port;
        account.transport = words[2];
        account.domain = words[3];
        account.username = words[4];
        account.authorizationUser = words[5];
        account.password = words[6];
        account.displayName = words[7];
        // The user name stands in for the extension until a tenant is given: USER 100 alone gives
        // extension 100, and with EXTENSION 200 the assignment below replaces it by 200.
        account.extensionNumber = words[4];
        if (words.size() == 10) {
            account.tenantId = words[8];
            account.extensionNumber = words[9];
        }
        // Stored before the first co_await, so a dial arriving while the registration is still
        // running already has its caller. Before any configure it is empty.
        from_ = words[4];
        // Set ahead of the registration, so that configuredSession() already returns a session
        // when registering lets the first incoming call through.
        g_configured = true;
        // Nobody awaits the task, so an exception leaving it would go unseen; here it becomes an
        // "error" line. If configure() throws, register_() is skipped.
        try {
            co_await coordinator_->configure(account);
            co_await coordinator_->register_();
        } catch (...) {
            emitError(std::current_exception());
        }
        account.password.fill(QChar(0));
    }

    void dial(const QString &number)
    {
        // The ID is made here, and without braces or spaces it forms a single word that later
        // commands can pass back.
        const QString callId = uuid::generate().toString(QUuid::WithoutBraces);
        coordinator_->start(callId, from_, number, std::nullopt, [](const QString &, std::exception_ptr error) {
            if (error)
                emitError(error);
        });
    }

    void mute(const QString &callId, bool muted)
    {
        std::optional<QUuid> uuid;
        {
            // The map may only be read under the coordinator's lock, and held() passes the proof
            // of it to calls(). The UUID is copied out so that the lock is released at the end of
            // this block, before the transaction is requested.
            VelmoraCoordinatorLockGuard guard(coordinator_->lock());
            const auto &calls = coordinator_->calls(guard.held());
            if (const auto it = calls.find(callId); it != calls.end())
                uuid = it->second.uuid;
        }
        if (!uuid) {
            emitError(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
            return;
        }
        coordinator_->requestTransaction(std::make_shared<callsystem::SetMutedCallAction>(*uuid, muted),
                                         reportingErrors());
    }

    void decline(const QString &callId)
    {
        // Copies the whole record rather than a reference, because the ringing check below runs
        // after the lock is released.
        std::optional<VelmoraCallRecord> record;
        {
            VelmoraCoordinatorLockGuard guard(coordinator_->lock());
            const auto &calls = coordinator_->calls(guard.held());
            if (const auto it = calls.find(callId); it != calls.end())
                record = it->second;
        }
        if (!record) {
            emitError(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
            return;
        }
        // Keeps "decline" from hanging up an answered or outgoing call, which is what "end" is
        // for. The cause passed further down, "rejected", also sets it apart from the
        // "normal-clearing" of "end".
        if (!coordinator::isUnansweredIncoming(*record)) {
            printLine(QStringLiteral("error the call is not ringing"));
            return;
        }
        coordinator_->requestEnd(callId, QStringLiteral("rejected"), reportingErrors());
    }

    // Finds the UUID under the lock as mute() does, then requests the answer as a transaction
    // outside it.
    void answer(const QString &callId)
    {
        std::optional<QUuid> uuid;
        {
            VelmoraCoordinatorLockGuard guard(coordinator_->lock());
            const auto &calls = coordinator_->calls(guard.held());
            if (const auto it = calls.find(callId); it != calls.end())
                uuid = it->second.uuid;
        }
        if (!uuid) {
            emitError(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
            return;
        }
        coordinator_->requestTransaction(std::make_shared<callsystem::AnswerCallAction>(*uuid), reportingErrors());
    }

    void listCalls()
    {
        for (const QVariant &entry : coordinator_->activeCallSnapshots()) {
            const QVariantMap call = entry.toMap();
            // The fixed "-" fills the cause's place, so these lines have the same four words as
            // the call notifications and one parser can read both.
            printLine(QStringLiteral("call %1 %2 -").arg(call.value("callId").toString(), call.value("state").toString()));
        }
    }

    std::shared_ptr<VelmoraCallCoordinator> coordinator_;
    QString from_;
    // Holds the task of each configure; entries are not removed when they finish, so the list
    // grows by one per command.
    std::list<QCoro::Task<void>> tasks_;
};

// Points to a local of main() and is set before the reader thread starts, so posted commands find
// it filled in.
CallControl *g_control = nullptr;  // main thread; outlives the event loop
velmora::callctl::PhoneControl *g_phone = nullptr;  // --phone: takes the commands

// What the incoming-call report reads as the session: none until an account is configured.
std::optional<api::MobileSession> configuredSession()
{
    if (!g_configured)
        return std::nullopt;
    // Only the expiry is filled in, with a date far ahead; the other fields keep their defaults.
    api::MobileSession session;
    session.refreshExpiresAt = QStringLiteral("2099-01-01T00:00:00.000Z");
    return session;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString ca;
    const QStringList args = app.arguments();
    const bool phoneMode = args.contains(QStringLiteral("--phone"));
    const bool alert = args.contains(QStringLiteral("--alert"));
    // Stops one short of the end because the option needs a value: a trailing "--ca" is ignored
    // and leads to the usage text. When it is repeated, the last one wins.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--ca"))
            ca = args[i + 1];
    }
    if (ca.isEmpty()) {
        std::fprintf(stderr, "usage: velmora-callctl --ca FILE [--phone] [--alert]\n");
        return 2;
    }
    QTemporaryDir trust;
    // The engine gets a directory, not a file, so the CA is copied under a fixed name into a
    // temporary one. That directory is removed when main() returns and must exist for as long as
    // the engine may read it.
    if (!trust.isValid() || !QFile::copy(ca, trust.filePath(QStringLiteral("VelmoraSipTrust.pem")))) {
        printLine(QStringLiteral("error the CA file cannot be read"));
        return 1;
    }

    // Declared before the coordinator, which receives only its address, so it is destroyed after
    // main()'s own reference to the coordinator.
    storage::VelmoraKeychainStore keychain(QStringLiteral("velmora.callctl"),
                                           std::make_shared<storage::MemoryKeychainBackend>());
    VelmoraCallCoordinator::Fixed fixed;
    fixed.keychain = &keychain;
    // With --alert the hook stays unset and the provider configuration is left as the coordinator
    // makes it.
    if (!alert) {
        fixed.adjustProviderConfiguration = [](callsystem::ProviderConfiguration &configuration) {
            configuration.showsIncomingCallNotification = false;
            configuration.playsRingtone = false;
            configuration.inhibitsSleep = false;
        };
    }
    std::shared_ptr<VelmoraCallCoordinator> coordinator = VelmoraCallCoordinator::make(fixed);
    // Cleared between make() and start(), so that start() already runs without this factory.
    coordinator->injected.makeSignallingPathSource = nullptr;
    coordinator->start();

    std::shared_ptr<BaresipEngine> engine;
    // Creating the engine can throw; the failure is printed like that of a command and ends the
    // program with 1, while wrong usage ends it with 2.
    try {
        BaresipEngine::Options options;
        options.report.emplace();
        options.report->microphonePermissionGranted = [] { return true; };
        options.report->loadSession = configuredSession;
        engine = BaresipEngine::create(ResourceBundle({trust.path()}), CallAudioSession::shared(), options);
    } catch (...) {
        emitError(std::current_exception());
        return 1;
    }
    coordinator->install(engine, std::nullopt);

    NotificationCenter &center = NotificationCenter::defaultCenter();
    // The observers run on whatever thread posts the notification, so they only format and print
    // and touch no main-thread state such as g_control. They are added before the reader starts,
    // so no command's notifications are missed.
    const auto delivery = NotificationCenter::Delivery::PostingThread;
    center.addObserver(QString::fromLatin1(VelmoraCallCoordinator::callChangedNotification), nullptr,
                       [](const Notification &n) {
                           printLine(QStringLiteral("call %1 %2 %3")
                                    .arg(n.userInfo.value("callId").toString(), n.userInfo.value("state").toString(),
                                         orDash(n.userInfo.value("cause").toString())));
                       },
                       delivery);
    center.addObserver(QString::fromLatin1(VelmoraCallCoordinator::registrationChangedNotification), nullptr,
                       [](const Notification &n) {
                           printLine(QStringLiteral("registration %1 %2")
                                    .arg(n.userInfo.value("state").toString(),
                                         orDash(n.userInfo.value("cause").toString())));
                       },
                       delivery);
    center.addObserver(QString::fromLatin1(VelmoraCallCoordinator::audioActivationChangedNotification), nullptr,
                       [](const Notification &n) {
                           QString line = QStringLiteral("audio ") + n.userInfo.value("state").toString();
                           // Tests for the key, not for its value: an attempt of 0 is still
                           // printed, while a notification without one gives just "audio STATE".
                           if (n.userInfo.contains("attempt"))
                               line += ' ' + QString::number(n.userInfo.value("attempt").toInt());
                           printLine(line);
                       },
                       delivery);

    CallControl control(coordinator);
    g_control = &control;
    std::unique_ptr<velmora::callctl::PhoneControl> phone;
    if (phoneMode) {
        // In phone mode CallControl::configure() does not run, so the callback is what sets
        // g_configured.
        phone = std::make_unique<velmora::callctl::PhoneControl>(coordinator, printLine, [] { g_configured = true; });
        g_phone = phone.get();
    }
    // std::getline blocks, so input is read on a thread of its own and the event loop stays free.
    // The thread runs no command itself; each line is posted to the main thread, which keeps them
    // in order.
    std::thread reader([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Input with CRLF line ends leaves a '\r' behind, and "quit\r" would not match the
            // test below.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            // Handled here rather than in run(), so it works in both modes and leaves the loop by
            // the same path as the end of input.
            if (line == "quit")
                break;
            MainQueue::post([text = QString::fromStdString(line)]() mutable {
                if (g_phone)
                    g_phone->run(text);
                else
                    g_control->run(text);
                text.fill(QChar(0));
            });
            // The buffer is reused by the next std::getline, and a shorter line would overwrite
            // only the beginning of this one.
            std::fill(line.begin(), line.end(), '\0');
        }
        // Posted rather than called directly: it takes its turn behind the commands already
        // queued, and if the input ends before app.exec() starts it waits for the loop, where an
        // early quit() would have no effect.
        MainQueue::post([] { QCoreApplication::quit(); });
    });
    // The reader may already have posted commands, but they wait until app.exec() runs, so "ready"
    // comes before the output of any of them.
    printLine(QStringLiteral("ready"));
    const int result = app.exec();
    // A std::thread that is still joinable when destroyed terminates the program. After the posted
    // quit the reader has nothing left to do, so the join returns promptly; control and phone are
    // still alive here.
    reader.join();
    return result;
}

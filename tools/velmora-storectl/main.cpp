// velmora-storectl [--api-origin URL] [--api-ca FILE] [--sip-ca FILE]
//
// The whole application without a window: the same composition and launch as velmora (the
// shared services, the Secret Service keychain, the SIP engine with the stored account), then
// one launch restore of the store, then one command per line from standard input:
//   restore | sign-in EMAIL PASSWORD | activate | protected-data | foreground
//   dial NUMBER | end ID      (through the phone model)
//   reconnect | desktop-refresh   (the user's reconnect; the periodic refresh of the phone)
//   presence STATE | extension ID | sign-out | push-sync
//                             (presence and extension (a database id) as screen actions)
//   notes | note-open HISTORY_ID | note-text DRAFT TEXT | note-save DRAFT | note-close
//   note-discard DRAFT | saved-notes HISTORY_ID | context CALL_ID
//   transfer-open | transfer-close | transfer NUMBER    (see the call notes' block below)
//   tray-attach | tray-action ID answer|decline         (see the tray's block below)
//   quit                      (also the end of input; SIGTERM, SIGINT and SIGHUP likewise)
// Prints "ready" once launched, the current "phase" and "registration", then one line per
// change of a published field:
//   "phase STATE", "error TEXT|-", "section KEY TEXT|-", "registration STATE",
//   "call ID STATE" ("call ID -" once the call is gone), "phone-error TEXT|-",
//   "extension-unavailable true|false", "offline true|false", "notification-status TEXT"
// a list as a count line and then one line per entry, and "done COMMAND" when a command's
// operation has ended ("error unknown command: WORD" for anything else). Passwords are never
// printed. --api-origin and --api-ca aim the API client at another service (a test double);
// --sip-ca replaces the engine's trust store. Not installed with the application.
#include "api/client/mobile_api.h"
#include "api/client/service_endpoint.h"
#include "app/app_shell.h"
#include "desktop/mac_tray.h"
#include "desktop/tray_contract.h"
#include "app/native_runtime_installer.h"
#include "phone/native_phone.h"
#include "platform/serial_queue.h"
#include "platform/shared_task.h"
#include "platform/termination_signals.h"
#include "platform/uuid.h"
#include "store/app_store.h"
#include "store/failure_text.h"
#include "telephony/baresip_engine.h"
#include "telephony/call_audio_session.h"
#include "telephony/resource_bundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaEnum>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>

using namespace velmora;

namespace {

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString phaseName(store::AppStore::Phase phase)
{
    return QString::fromLatin1(QMetaEnum::fromType<store::AppStore::Phase>().valueToKey(int(phase)));
}

// One field of a list line: line breaks would end the line early.
QString field(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Prints the store's and the phone's changes and runs the commands.
class StoreControl : public QObject {
public:
    StoreControl(app::AppShell &shell) : shell_(shell), store_(shell.store()), phone_(store_.phone())
    {
        sections_ = store_.sectionErrors();
        for (const phone::NativeCall &call : phone_.calls())
            calls_[call.id] = call.state;
        connect(&store_, &store::AppStore::phaseChanged, this,
                [this] { printLine(QStringLiteral("phase ") + phaseName(store_.phase())); });
        connect(&store_, &store::AppStore::errorChanged, this,
                [this] { printLine(QStringLiteral("error ") + orDash(store_.errorView())); });
        connect(&store_, &store::AppStore::sectionErrorsChanged, this, [this] { printSections(); });
        connect(&phone_, &phone::NativePhone::registrationChanged, this,
                [this] { printLine(QStringLiteral("registration ") + phone_.registration()); });
        connect(&phone_, &phone::NativePhone::callsChanged, this, [this] { printCalls(); });
        connect(&phone_, &phone::NativePhone::errorChanged, this,
                [this] { printLine(QStringLiteral("phone-error ") + orDash(phone_.error().value_or(QString()))); });
        connectSections();
        connectNotes();
        connect(&store_, &store::AppStore::desktopExtensionUnavailableChanged, this, [this] {
            printLine(QStringLiteral("extension-unavailable ") +
                      (store_.desktopExtensionUnavailable() ? QStringLiteral("true") : QStringLiteral("false")));
        });
        connectOffline();
        connectTray();
    }
    ~StoreControl() override { NotificationCenter::defaultCenter().removeObserver(trayToken_); }

    void run(QString line)
    {
        if (line == QLatin1String("contact-save") || line.startsWith(QLatin1String("contact-save "))) {
            saveContact(line.mid(int(std::strlen("contact-save "))));
            return;
        }
        if (line.startsWith(QLatin1String("note-text "))) {
            editNote(line.mid(int(std::strlen("note-text "))));
            return;
        }
        QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        line.fill(QChar(0));
        const QString command = words.isEmpty() ? QString() : words.takeFirst();
        if (command == QLatin1String("restore") && words.isEmpty())
            track(command, store_.restore());
        else if (command == QLatin1String("sign-in") && words.size() == 2)
            track(command, store_.signIn(words[0], words[1]));
        else if (command == QLatin1String("activate") && words.isEmpty())
            track(command, store_.activate(false));
        else if (command == QLatin1String("protected-data") && words.isEmpty()) {
            shell_.delegate().protectedDataDidBecomeAvailable();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("foreground") && words.isEmpty()) {
            shell_.windowShownAgain();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("dial") && words.size() == 1)
            track(command, phone_.dial(words[0]));
        else if (command == QLatin1String("end") && words.size() == 1)
            track(command, phone_.perform(phone::CallCommand::end(words[0])));
        else if (command == QLatin1String("reconnect") && words.isEmpty())
            track(command, store_.reconnectPhone());
        else if (command == QLatin1String("desktop-refresh") && words.isEmpty())
            track(command, store_.refreshDesktopPhone());
        else if (runSections(command, words)) {
        } else if (runOffline(command, words)) {
        } else if (runNotes(command, words)) {
        } else if (runTray(command, words)) {
        } else
            printLine(QStringLiteral("error unknown command: ") + command);
        // the words may hold a password
        for (QString &w : words)
            w.fill(QChar(0));
    }

private:
    // ---- The tray bridge
    //   tray-attach             (attaches the process's bridge to the store)
    //   tray-action ID answer|decline   (posts the plug-in's request; "true" and "false" too)
    // Every state the bridge posts: "tray-state STATUS | SYMBOL | true|false | INCOMING|- | CALLER|-".

    void connectTray()
    {
        trayToken_ = NotificationCenter::defaultCenter().addObserver(
            desktop::tray::stateName, nullptr, [](const Notification &notification) {
                const QVariantMap &state = notification.userInfo;
                printLine(QStringLiteral("tray-state %1 | %2 | %3 | %4 | %5")
                              .arg(field(state.value(desktop::tray::statusKey).toString()),
                                   field(state.value(desktop::tray::symbolKey).toString()),
                                   boolText(state.value(desktop::tray::inCallKey).toBool()),
                                   orDash(field(state.value(desktop::tray::incomingKey).toString())),
                                   orDash(field(state.value(desktop::tray::callerKey).toString()))));
            });
    }

    bool runTray(const QString &command, const QStringList &words)
    {
        if (command == QLatin1String("tray-attach") && words.isEmpty()) {
            desktop::MacTray::shared().attach(store_);
        } else if (command == QLatin1String("tray-action") && words.size() == 2) {
            const QString &choice = words[1];
            const bool answer = choice == QLatin1String("answer") || choice == QLatin1String("true");
            if (!answer && choice != QLatin1String("decline") && choice != QLatin1String("false"))
                return false;
            NotificationCenter::defaultCenter().post(desktop::tray::actionName, nullptr,
                                                     {{desktop::tray::idKey, words[0]}, {desktop::tray::answerKey, answer}});
        } else {
            return false;
        }
        printLine(QStringLiteral("done ") + command);
        return true;
    }

    // ---- Offline mode, presence, extension, sign-out, push sync
    //   presence STATE | extension ID | sign-out | push-sync
    // A refused presence or extension change shows as the store's "error" line.

    void connectOffline()
    {
        connect(&store_, &store::AppStore::locallyOfflineChanged, this,
                [this] { printLine(QStringLiteral("offline ") + boolText(store_.locallyOffline())); });
        connect(&store_, &store::AppStore::notificationStatusChanged, this,
                [this] { printLine(QStringLiteral("notification-status ") + field(store_.notificationStatus())); });
    }

    bool runOffline(const QString &command, const QStringList &words)
    {
        if (command == QLatin1String("presence") && words.size() == 1) {
            trackAction(command, store_.choosePresence(words[0]));
        } else if (command == QLatin1String("extension") && words.size() == 1) {
            bool valid = false;
            api::UserExtension extension;
            extension.database_id = words[0].toLongLong(&valid);
            if (!valid)
                return false;
            for (const api::UserExtension &known : store_.mobileExtensions()) {
                if (known.database_id == extension.database_id)
                    extension = known;
            }
            trackAction(command, store_.selectExtension(extension));
        } else if (command == QLatin1String("sign-out") && words.isEmpty()) {
            track(command, store_.signOut());
        } else if (command == QLatin1String("push-sync") && words.isEmpty()) {
            track(command, store_.syncPush());
        } else {
            return false;
        }
        return true;
    }

    void trackAction(const QString &command, QCoro::Task<bool> task)
    {
        startSoon(this, [command, task = std::make_shared<QCoro::Task<bool>>(std::move(task))]() {
            return finishAction(command, task);
        });
    }

    static QCoro::Task<void> finishAction(QString command, std::shared_ptr<QCoro::Task<bool>> task)
    {
        co_await *task;
        printLine(QStringLiteral("done ") + command);
    }

    // ---- Sections and personal contacts
    //   refresh | contacts | directory | history | tags
    //   contact-save ID|new | NAME | NUMBER | true|false    (fields separated by " | ")
    //   contact-delete ID
    // Lines, on every change and for the list's command, in the store's order:
    //   "presence MANUAL EFFECTIVE|-", "desired STATE|-",
    //   "contacts N" then "contact ID | NAME | NUMBER | true|false" (true: a favourite),
    //   "directory N" then "user ID | NAME | EXTENSION,... | PRESENCE",
    //   "history N" then "history-item ID | WHEN | DIRECTION | NUMBER",
    //   "tags N" then "tag NAME | NUMBER".
    // A contact that cannot be saved prints "error TEXT" before its "done"; a failed delete
    // shows as the store's "error" line; "error unknown contact: ID" for an id not held.

    void connectSections()
    {
        connect(&store_, &store::AppStore::contactsChanged, this, [this] { printContacts(); });
        connect(&store_, &store::AppStore::directoryChanged, this, [this] { printDirectory(); });
        connect(&store_, &store::AppStore::historyChanged, this, [this] { printHistory(); });
        connect(&store_, &store::AppStore::tagsChanged, this, [this] { printTags(); });
        connect(&store_, &store::AppStore::presenceChanged, this, [this] {
            const std::optional<api::AgentPresence> &presence = store_.presence();
            printLine(QStringLiteral("presence ") +
                      (presence ? field(presence->manualState) + QLatin1Char(' ') + field(presence->effectiveState)
                                : QStringLiteral("-")));
        });
        connect(&store_, &store::AppStore::desiredPresenceChanged, this, [this] {
            printLine(QStringLiteral("desired ") + orDash(field(store_.desiredPresence().value_or(QString()))));
        });
    }

    // Runs the sections' commands other than contact-save (`words` follow the command); false
    // for any other command.
    bool runSections(const QString &command, const QStringList &words)
    {
        if (command == QLatin1String("refresh") && words.isEmpty()) {
            track(command, store_.refresh());
        } else if (command == QLatin1String("contacts") && words.isEmpty()) {
            printContacts();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("directory") && words.isEmpty()) {
            printDirectory();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("history") && words.isEmpty()) {
            printHistory();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("tags") && words.isEmpty()) {
            printTags();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("contact-delete") && words.size() == 1) {
            deleteContact(words[0]);
        } else {
            return false;
        }
        return true;
    }

    void saveContact(const QString &fields)
    {
        const QString command = QStringLiteral("contact-save");
        const QStringList parts = fields.split(QStringLiteral(" | "));
        bool idValid = true;
        std::optional<qint64> id;
        if (parts.size() == 4 && parts[0] != QLatin1String("new"))
            id = parts[0].toLongLong(&idValid);
        const QString favourite = parts.value(3);
        if (parts.size() != 4 || !idValid || (favourite != QLatin1String("true") && favourite != QLatin1String("false"))) {
            printLine(QStringLiteral("error unknown command: ") + command);
            return;
        }
        QCoro::Task<void> save = store_.saveContact(id, parts[1], parts[2], favourite == QLatin1String("true"));
        startSoon(this, [command, task = std::make_shared<QCoro::Task<void>>(std::move(save))]() {
            return finishShowingFailure(command, task);
        });
    }

    static QCoro::Task<void> finishShowingFailure(QString command, std::shared_ptr<QCoro::Task<void>> task)
    {
        try {
            co_await *task;
        } catch (...) {
            printLine(QStringLiteral("error ") + field(store::failureText(std::current_exception())));
        }
        printLine(QStringLiteral("done ") + command);
    }

    void deleteContact(const QString &idText)
    {
        bool valid = false;
        const qint64 id = idText.toLongLong(&valid);
        for (const api::PersonalContact &contact : store_.contacts()) {
            if (valid && contact.id == id) {
                QCoro::Task<bool> removal = store_.deleteContact(contact);
                startSoon(this, [task = std::make_shared<QCoro::Task<bool>>(std::move(removal))]() {
                    return finishDelete(task);
                });
                return;
            }
        }
        printLine(QStringLiteral("error unknown contact: ") + idText);
    }

    static QCoro::Task<void> finishDelete(std::shared_ptr<QCoro::Task<bool>> task)
    {
        co_await *task;
        printLine(QStringLiteral("done contact-delete"));
    }

    void printContacts()
    {
        printLine(QStringLiteral("contacts %1").arg(store_.contacts().size()));
        for (const api::PersonalContact &contact : store_.contacts())
            printLine(QStringLiteral("contact %1 | %2 | %3 | %4")
                          .arg(QString::number(contact.id), field(contact.name), field(contact.number),
                               boolText(contact.favorite)));
    }

    void printDirectory()
    {
        printLine(QStringLiteral("directory %1").arg(store_.directory().size()));
        for (const api::DirectoryUser &user : store_.directory()) {
            QStringList numbers;
            for (const api::DirectoryUser::ExtensionNumber &extension : user.extensions)
                numbers << field(extension.number);
            printLine(QStringLiteral("user %1 | %2 | %3 | %4")
                          .arg(QString::number(user.id), field(user.name), numbers.join(QLatin1Char(',')),
                               field(user.presence.effectiveState)));
        }
    }

    void printHistory()
    {
        printLine(QStringLiteral("history %1").arg(store_.history().size()));
        for (const api::CallHistoryItem &item : store_.history())
            printLine(QStringLiteral("history-item %1 | %2 | %3 | %4")
                          .arg(field(item.id), field(item.whenIso), field(item.direction), field(item.number)));
    }

    void printTags()
    {
        printLine(QStringLiteral("tags %1").arg(store_.tags().size()));
        for (const api::ContactTag &tag : store_.tags())
            printLine(QStringLiteral("tag %1 | %2").arg(field(tag.name), field(tag.number)));
    }

    // ---- Call notes, the number context and the transfer directory
    //   notes | note-open HISTORY_ID | note-text DRAFT TEXT (the rest of the line) | note-save DRAFT
    //   note-close | note-discard DRAFT | saved-notes HISTORY_ID | context CALL_ID
    //   transfer-open | transfer-close | transfer NUMBER
    // Lines, on every change and for the list's command:
    //   "notes N" then "note ID | CALL_KEY | NUMBER | frozen|open | TEXT",
    //   "note-selected ID|-", "note-error TEXT|-", "note-notice TEXT|-",
    //   "transfer-loading true|false", "transfer-error TEXT|-",
    //   "transfer-targets N" then "transfer-target NUMBER | NAME";
    // once their load has ended: "saved-notes KEY N" then "saved-note ID | TEXT", and
    // "saved-notes-error KEY TEXT" when it failed; "context CALL_ID NUMBER NOTES" (the context's
    // number and its count of recent notes), "context-error CALL_ID TEXT" or "context CALL_ID -".
    // "error unknown history item: ID", "error unknown draft: ID", "error unknown call: ID" for
    // what the store does not hold.

    void connectNotes()
    {
        connect(&store_, &store::AppStore::callNoteDraftsChanged, this, [this] { printNotes(); });
        connect(&store_, &store::AppStore::selectedCallNoteIdChanged, this, [this] {
            const std::optional<QUuid> &id = store_.selectedCallNoteId();
            printLine(QStringLiteral("note-selected ") + (id ? uuid::upperString(*id) : QStringLiteral("-")));
        });
        connect(&store_, &store::AppStore::callNoteErrorChanged, this,
                [this] { printLine(QStringLiteral("note-error ") + orDash(field(store_.callNoteErrorView()))); });
        connect(&store_, &store::AppStore::callNoteNoticeChanged, this,
                [this] { printLine(QStringLiteral("note-notice ") + orDash(field(store_.callNoteNoticeView()))); });
        connect(&store_, &store::AppStore::transferLoadingChanged, this,
                [this] { printLine(QStringLiteral("transfer-loading ") + boolText(store_.transferLoading())); });
        connect(&store_, &store::AppStore::transferDirectoryErrorChanged, this, [this] {
            printLine(QStringLiteral("transfer-error ") + orDash(field(store_.transferDirectoryErrorView())));
        });
        connect(&phone_, &phone::NativePhone::transferTargetsChanged, this, [this] { printTransferTargets(); });
    }

    // Runs the notes' and the transfer's commands other than note-text; false for any other.
    bool runNotes(const QString &command, const QStringList &words)
    {
        if (command == QLatin1String("notes") && words.isEmpty()) {
            printNotes();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("note-open") && words.size() == 1) {
            if (const std::optional<api::CallHistoryItem> item = historyItem(words[0]))
                store_.openCallNote(*item);
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("note-save") && words.size() == 1) {
            if (const std::optional<QUuid> id = draftId(words[0]))
                track(command, store_.saveCallNote(*id));
            else
                printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("note-close") && words.isEmpty()) {
            store_.closeCallNote();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("note-discard") && words.size() == 1) {
            if (const std::optional<QUuid> id = draftId(words[0]))
                store_.discardCallNote(*id);
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("saved-notes") && words.size() == 1) {
            if (const std::optional<api::CallHistoryItem> item = historyItem(words[0])) {
                QCoro::Task<void> load = store_.loadSavedCallNotes(*item);
                startSoon(this, [this, key = store::AppStore::callKey(*item),
                                 task = std::make_shared<QCoro::Task<void>>(std::move(load))]() {
                    return finishSavedNotes(key, task);
                });
            } else {
                printLine(QStringLiteral("done ") + command);
            }
        } else if (command == QLatin1String("context") && words.size() == 1) {
            std::optional<phone::NativeCall> call;
            for (const phone::NativeCall &c : phone_.calls()) {
                if (c.id == words[0])
                    call = c;
            }
            if (call) {
                QCoro::Task<void> load = store_.loadNumberContext(*call);
                startSoon(this, [this, id = call->id, task = std::make_shared<QCoro::Task<void>>(std::move(load))]() {
                    return finishContext(id, task);
                });
            } else {
                printLine(QStringLiteral("error unknown call: ") + words[0]);
                printLine(QStringLiteral("done ") + command);
            }
        } else if (command == QLatin1String("transfer-open") && words.isEmpty()) {
            QCoro::Task<bool> load = store_.loadTransferDirectory();
            startSoon(this, [command, task = std::make_shared<QCoro::Task<bool>>(std::move(load))]() {
                return finishLoad(command, task);
            });
        } else if (command == QLatin1String("transfer-close") && words.isEmpty()) {
            store_.closeTransferDirectory();
            printLine(QStringLiteral("done ") + command);
        } else if (command == QLatin1String("transfer") && words.size() == 1) {
            track(command, store_.startTransfer(words[0]));
        } else {
            return false;
        }
        return true;
    }

    // note-text DRAFT TEXT: the text is everything after the draft's id and one space.
    void editNote(const QString &rest)
    {
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        const QString idText = space < 0 ? rest : rest.left(space);
        if (const std::optional<QUuid> id = draftId(idText))
            store_.updateCallNote(*id, space < 0 ? QString() : rest.mid(space + 1));
        printLine(QStringLiteral("done note-text"));
    }

    std::optional<api::CallHistoryItem> historyItem(const QString &id)
    {
        for (const api::CallHistoryItem &item : store_.history()) {
            if (item.id == id)
                return item;
        }
        printLine(QStringLiteral("error unknown history item: ") + field(id));
        return std::nullopt;
    }

    std::optional<QUuid> draftId(const QString &text)
    {
        if (const std::optional<QUuid> id = uuid::parseStrict(text)) {
            for (const api::CallNoteDraft &draft : store_.callNoteDrafts()) {
                if (draft.id == *id)
                    return id;
            }
        }
        printLine(QStringLiteral("error unknown draft: ") + field(text));
        return std::nullopt;
    }

    void printNotes()
    {
        printLine(QStringLiteral("notes %1").arg(store_.callNoteDrafts().size()));
        for (const api::CallNoteDraft &draft : store_.callNoteDrafts())
            printLine(QStringLiteral("note %1 | %2 | %3 | %4 | %5")
                          .arg(uuid::upperString(draft.id), field(draft.callId), field(draft.number),
                               draft.submittedText ? QStringLiteral("frozen") : QStringLiteral("open"),
                               field(draft.text)));
    }

    void printTransferTargets()
    {
        printLine(QStringLiteral("transfer-targets %1").arg(phone_.transferTargets().size()));
        for (const api::InternalTransferTarget &target : phone_.transferTargets())
            printLine(QStringLiteral("transfer-target %1 | %2").arg(field(target.number), field(target.name)));
    }

    static QCoro::Task<void> finishLoad(QString command, std::shared_ptr<QCoro::Task<bool>> task)
    {
        co_await *task;
        printLine(QStringLiteral("done ") + command);
    }

    QCoro::Task<void> finishSavedNotes(QString key, std::shared_ptr<QCoro::Task<void>> task)
    {
        co_await *task;
        const auto saved = store_.savedCallNotes().find(key);
        const std::vector<api::NumberCallContext::Note> none;
        const std::vector<api::NumberCallContext::Note> &notes = saved == store_.savedCallNotes().end() ? none : saved->second;
        printLine(QStringLiteral("saved-notes %1 %2").arg(field(key)).arg(notes.size()));
        for (const api::NumberCallContext::Note &note : notes)
            printLine(QStringLiteral("saved-note %1 | %2").arg(QString::number(note.id), field(note.note)));
        if (store_.savedCallNoteErrors().contains(key))
            printLine(QStringLiteral("saved-notes-error %1 %2").arg(field(key), field(store_.savedCallNoteErrors().value(key))));
        printLine(QStringLiteral("done saved-notes"));
    }

    QCoro::Task<void> finishContext(QString id, std::shared_ptr<QCoro::Task<void>> task)
    {
        co_await *task;
        const auto context = store_.callContexts().find(id);
        if (context != store_.callContexts().end())
            printLine(QStringLiteral("context %1 %2 %3")
                          .arg(id, field(context->second.number))
                          .arg(context->second.recentNotes.size()));
        else if (store_.callContextErrors().contains(id))
            printLine(QStringLiteral("context-error %1 %2").arg(id, field(store_.callContextErrors().value(id))));
        else
            printLine(QStringLiteral("context %1 -").arg(id));
        printLine(QStringLiteral("done context"));
    }

    // Prints "done COMMAND" once the operation has ended.
    void track(const QString &command, QCoro::Task<void> task)
    {
        startSoon(this, [command, task = std::make_shared<QCoro::Task<void>>(std::move(task))]() {
            return finish(command, task);
        });
    }

    static QCoro::Task<void> finish(QString command, std::shared_ptr<QCoro::Task<void>> task)
    {
        try {
            co_await *task;
        } catch (...) {
        }
        printLine(QStringLiteral("done ") + command);
    }

    void printSections()
    {
        const QMap<QString, QString> now = store_.sectionErrors();
        QStringList keys = now.keys() + sections_.keys();
        keys.removeDuplicates();
        keys.sort();
        for (const QString &key : keys) {
            if (now.value(key) != sections_.value(key) || now.contains(key) != sections_.contains(key))
                printLine(QStringLiteral("section %1 %2").arg(key, orDash(now.value(key))));
        }
        sections_ = now;
    }

    void printCalls()
    {
        std::map<QString, QString> now;
        for (const phone::NativeCall &call : phone_.calls()) {
            now[call.id] = call.state;
            const auto it = calls_.find(call.id);
            if (it == calls_.end() || it->second != call.state)
                printLine(QStringLiteral("call %1 %2").arg(call.id, call.state));
        }
        for (const auto &[id, state] : calls_) {
            if (!now.count(id))
                printLine(QStringLiteral("call %1 -").arg(id));
        }
        calls_ = std::move(now);
    }

    app::AppShell &shell_;
    store::AppStore &store_;
    phone::NativePhone &phone_;
    QMap<QString, QString> sections_;
    std::map<QString, QString> calls_;
    NotificationCenter::Token trayToken_ = 0;
};

StoreControl *g_control = nullptr;  // main thread; outlives the event loop

QString argument(const QStringList &args, const QString &name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

}  // namespace

int main(int argc, char **argv)
{
    const std::unique_ptr<TerminationSignals> terminationSignals = app::AppShell::blockTerminationSignals();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    const QStringList args = application.arguments();

    const QString origin = argument(args, QStringLiteral("--api-origin"));
    const QString apiCa = argument(args, QStringLiteral("--api-ca"));
    if (!origin.isEmpty() || !apiCa.isEmpty()) {
        api::ServiceEndpoint endpoint = api::ServiceEndpoint::fromBuildSettings();
        if (!origin.isEmpty())
            endpoint.baseURL = QUrl(origin);
        if (!apiCa.isEmpty())
            endpoint.extraCaFile = apiCa;
        api::MobileAPI::setSharedEndpoint(endpoint);
    }

    app::AppShell::Options options;
    QTemporaryDir trust;
    const QString sipCa = argument(args, QStringLiteral("--sip-ca"));
    if (!sipCa.isEmpty()) {
        if (!trust.isValid() || !QFile::copy(sipCa, trust.filePath(QStringLiteral("VelmoraSipTrust.pem")))) {
            printLine(QStringLiteral("error the CA file cannot be read"));
            return 1;
        }
        options.prepareInstaller = [folder = trust.path()](app::NativeRuntimeInstaller &installer) {
            installer.makeEngine = [folder]() -> std::shared_ptr<telephony::SipEngine> {
                return telephony::BaresipEngine::create(telephony::ResourceBundle({folder}),
                                                        telephony::CallAudioSession::shared());
            };
        };
    }

    app::AppShell shell(terminationSignals.get(), options);
    shell.launch();
    StoreControl control(shell);
    g_control = &control;
    printLine(QStringLiteral("ready"));
    printLine(QStringLiteral("phase ") + phaseName(shell.store().phase()));
    printLine(QStringLiteral("registration ") + shell.store().phone().registration());
    shell.restoreOnce();

    std::thread reader([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            if (line == "quit")
                break;
            MainQueue::post([text = QString::fromStdString(line)]() mutable {
                g_control->run(text);
                text.fill(QChar(0));
            });
            std::fill(line.begin(), line.end(), '\0');
        }
        MainQueue::post([] { QCoreApplication::quit(); });
    });
    reader.detach();  // blocked in a read of standard input when a signal ends the program
    return application.exec();
}

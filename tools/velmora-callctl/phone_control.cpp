// The --phone mode of velmora-callctl.
//   configure HOST PORT TRANSPORT DOMAIN USER AUTHUSER PASSWORD DISPLAYNAME [TENANT [EXTENSION]]
//       (the extension number is the user's without one; incoming calls need a numeric one)
//   dial NUMBER | answer ID | end ID | mute ID on|off | hold ID on|off | resume ID |
//   dtmf ID DIGITS | calls | targets NUMBER... | consult NUMBER | transfer |
//   cancel-transfer (also cancel-consult)
// Lines: "phone-call ID STATE STATUS-TEXT" for every call when the list changes ("gone -" for a
// call that left it), "phone-registration STATE TEXT", "phone-error TEXT|-",
// "phone-consultation STATE TARGET|-" (idle, preparing, consulting, submitted, unconfirmed,
// recovering).
#include "phone_control.h"

#include "api/models/directory.h"
#include "api/models/sip_credentials.h"
#include "phone/failure_description.h"
#include "phone/native_phone.h"
#include "phone/system_call_driver.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <list>

namespace velmora::callctl {

using phone::CallCommand;
using phone::NativeCall;
using phone::NativePhone;

namespace {

// The application's transfer confirmation time-out.
constexpr std::int64_t kTransferConfirmationTimeout = 20'000'000'000;

// The match is case-sensitive. run() checks this before it compares with "on", so there a word
// that isn't "on" is exactly "off"; "ON" or "1" ends as an unknown command.
bool isSwitch(const QString &word)
{
    return word == QLatin1String("on") || word == QLatin1String("off");
}

}  // namespace

// Lives on the heap, so the raw State pointer captured by the signal handlers stays valid if the
// owning pointer moves. tasks is declared after phone, so the Task objects are destroyed before
// the model.
struct PhoneControl::State {
    Print print;
    std::function<void()> configured;
    std::unique_ptr<NativePhone> phone;
    std::list<QCoro::Task<void>> tasks;
    QStringList shownCalls;
    QString shownConsultation;
    bool preparing = false;

    // Prints every current call, then compares with the ids of the previous print to find those
    // that left. With a and b shown before and b and c present now, it prints b, c and then "a
    // gone -".
    void printCalls()
    {
        QStringList ids;
        for (const NativeCall &call : phone->calls()) {
            ids << call.id;
            // The three-argument arg() replaces all places in one pass, so a "%1" inside a status
            // text is printed as it stands.
            print(QStringLiteral("phone-call %1 %2 %3").arg(call.id, call.state, call.statusText()));
        }
        for (const QString &id : shownCalls) {
            if (!ids.contains(id))
                print(QStringLiteral("phone-call %1 gone -").arg(id));
        }
        shownCalls = ids;
    }
    void printRegistration()
    {
        print(QStringLiteral("phone-registration %1 %2").arg(phone->registration(), phone->registrationText()));
    }
    void printError() { print(QStringLiteral("phone-error ") + phone->error().value_or(QStringLiteral("-"))); }
    // Derives one state word from the model, and the order of the tests decides it: recovery hides
    // whether the transfer was submitted, and "preparing" shows only while the model has no
    // consultation yet.
    void printConsultation()
    {
        const auto &consultation = phone->consultation();
        QString state = QStringLiteral("idle");
        if (!consultation) {
            if (preparing)
                state = QStringLiteral("preparing");
        } else if (phone->recovering()) {
            state = QStringLiteral("recovering");
        } else if (!consultation->submitted) {
            // A submitted transfer is "unconfirmed" only if the status error carries this
            // consultation's generation. With generation 4 and an error from 3, the line still
            // says "submitted".
            state = QStringLiteral("consulting");
        } else if (phone->transferStatusErrorGeneration() == consultation->generation) {
            state = QStringLiteral("unconfirmed");
        } else {
            state = QStringLiteral("submitted");
        }
        const QString line = QStringLiteral("phone-consultation %1 %2")
                                 .arg(state, consultation ? consultation->target : QStringLiteral("-"));
        // Three signals and consult() all lead here, often with nothing new to tell, so a repeated
        // line is dropped. The remembered line starts empty, which lets the first "idle -"
        // through.
        if (line == shownConsultation)
            return;
        shownConsultation = line;
        print(line);
    }

    // Holds the tasks that run() starts but doesn't await. Finished ones are dropped when the next
    // task arrives, so the last ones stay in the list until another command comes.
    void keep(QCoro::Task<void> task)
    {
        tasks.remove_if([](const QCoro::Task<void> &t) { return t.isReady(); });
        tasks.push_back(std::move(task));
    }

    // Takes the credentials by value: the coroutine frame then owns them across the co_await,
    // after run() has returned. A failure is printed here because nothing awaits the task and
    // would see the exception.
    QCoro::Task<void> configure(api::SIPCredentials credentials)
    {
        try {
            co_await phone->configure(credentials);
        } catch (...) {
            print(QStringLiteral("phone-error ") + phone::failureDescription(std::current_exception()));
        }
        // Reached after success and failure alike, because the catch doesn't rethrow.
        credentials.password.fill(QChar(0));
    }
    // Wraps startConsultation() so that the wait before the model publishes a consultation shows
    // as "preparing". The second print moves on to what the model then holds, or back to "idle" if
    // it holds none.
    QCoro::Task<void> consult(QString number)
    {
        preparing = true;
        printConsultation();
        co_await phone->startConsultation(number);
        preparing = false;
        printConsultation();
    }
};

PhoneControl::PhoneControl(std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator, Print print,
                           std::function<void()> configured)
    : state_(std::make_unique<State>())
{
    state_->print = std::move(print);
    state_->configured = std::move(configured);
    auto driver = std::make_shared<phone::SystemCallDriver>(std::move(coordinator));
    state_->phone = std::make_unique<NativePhone>(driver, kTransferConfirmationTimeout);
    // The handlers capture the State and not this object. The model is both sender and context, so
    // the connections end with it.
    State *state = state_.get();
    NativePhone *model = state->phone.get();
    QObject::connect(model, &NativePhone::callsChanged, model, [state] { state->printCalls(); });
    QObject::connect(model, &NativePhone::registrationChanged, model, [state] { state->printRegistration(); });
    // An error can also change the consultation line, since "unconfirmed" depends on the
    // generation of the status error.
    QObject::connect(model, &NativePhone::errorChanged, model, [state] {
        state->printError();
        state->printConsultation();
    });
    QObject::connect(model, &NativePhone::consultationChanged, model, [state] { state->printConsultation(); });
    QObject::connect(model, &NativePhone::busyChanged, model, [state] { state->printConsultation(); });
}

// Defined here because the unique_ptr needs the complete State type to delete it, and the header
// only declares that type.
PhoneControl::~PhoneControl() = default;

void PhoneControl::run(const QString &line)
{
    State &s = *state_;
    NativePhone &phone = *s.phone;
    // Empty parts are kept, so words are separated by exactly one space: "dial  5" with two spaces
    // gives two arguments and is refused. An empty line still yields one empty word, which keeps
    // takeFirst() valid.
    QStringList words = line.split(' ');
    for (QString &w : words) {
        // "-" is how a line passes an empty value without shifting the words after it.
        if (w == QLatin1String("-"))
            w.clear();
    }
    const QString command = words.takeFirst();
    const int n = int(words.size());
    // The bounds on n cover the fixed indexes 0 to 7; words[8] and words[9] are read only after
    // their own checks. A "-" as tenant gives an empty tenant and not "default".
    if (command == QLatin1String("configure") && n >= 8 && n <= 10) {
        bool portOk = false;
        api::SIPCredentials credentials;
        credentials.host = words[0];
        credentials.port = words[1].toInt(&portOk);
        credentials.transport = words[2];
        credentials.domain = words[3];
        credentials.username = words[4];
        credentials.number = words[4];
        credentials.authorization_user = words[5];
        credentials.password = words[6];
        credentials.display_name = words[7];
        credentials.tenant = n >= 9 ? words[8] : QStringLiteral("default");
        if (n == 10)
            credentials.number = words[9];
        if (!portOk)
            credentials.port = 0;  // refused by the validation
        // Called before the model sees the credentials, so it runs even for an account that the
        // model then refuses.
        if (s.configured)
            s.configured();
        s.keep(s.configure(std::move(credentials)));
    } else if (command == QLatin1String("dial") && n == 1 && !words[0].isEmpty()) {
        s.keep(phone.dial(words[0]));
    } else if (command == QLatin1String("answer") && n == 1) {
        s.keep(phone.perform(CallCommand::answer(words[0])));
    } else if (command == QLatin1String("end") && n == 1) {
        s.keep(phone.perform(CallCommand::end(words[0])));
    } else if (command == QLatin1String("mute") && n == 2 && isSwitch(words[1])) {
        s.keep(phone.perform(CallCommand::mute(words[0], words[1] == QLatin1String("on"))));
    } else if (command == QLatin1String("hold") && n == 2 && isSwitch(words[1])) {
        s.keep(phone.perform(CallCommand::hold(words[0], words[1] == QLatin1String("on"))));
    } else if (command == QLatin1String("resume") && n == 1) {
        s.keep(phone.resume(words[0]));
    } else if (command == QLatin1String("dtmf") && n == 2) {
        s.keep(phone.perform(CallCommand::dtmf(words[0], words[1])));
    } else if (command == QLatin1String("calls") && n == 0) {
        // Forgetting the shown ids first makes this a plain listing, without "gone" lines.
        s.shownCalls.clear();
        s.printCalls();
    } else if (command == QLatin1String("targets")) {
        // Makes one directory user per number, with ids counted from 1: "targets 201 202" gives
        // users 1 and 2, each named after its number. Without numbers an empty list is passed on.
        std::vector<api::DirectoryUser> users;
        for (const QString &number : words) {
            api::DirectoryUser user;
            user.id = qint64(users.size()) + 1;
            user.name = number;
            user.extensions = {{number, std::nullopt}};
            users.push_back(user);
        }
        phone.updateTransferTargets(users, phone.tenant());
    } else if (command == QLatin1String("consult") && n == 1) {
        s.keep(s.consult(words[0]));
    } else if (command == QLatin1String("transfer") && n == 0) {
        s.keep(phone.completeTransfer());
    } else if ((command == QLatin1String("cancel-transfer") || command == QLatin1String("cancel-consult")) && n == 0) {
        s.keep(phone.cancelConsultation());
    } else {
        s.print(QStringLiteral("error unknown command: ") + command);
    }
    // Runs while a configure may still be waiting. QString is implicitly shared and fill()
    // detaches first, so the credentials given to the coroutine keep their password until it
    // overwrites its own copy.
    for (QString &w : words)
        w.fill(QChar(0));
}

}  // namespace velmora::callctl

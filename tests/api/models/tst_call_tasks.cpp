// The call-task display rules: titles, status lines, activity summaries, the callable number
// and the desk's order.
#include "api/models/call_tasks.h"

#include <QTest>

#include <functional>

using namespace velmora;
using namespace velmora::api;

namespace {

using Edit = std::function<void(MacDeskItem &)>;

// Lisbon shows 09:05 UTC on 1 July as 10:05.
const QString kJulyMorning = QStringLiteral("2025-07-01T09:05:00Z");
// Day and month, then hours and minutes, with no year: the form in which both statusLine() and
// summary() are expected to show a time.
const QString kJulyMorningText = QStringLiteral("01/07, 10:05");

// An open, unclaimed, claimable, verified "agent_callback" task with a valid number.
MacDeskItem callableTask()
{
    // The rows below edit a fresh copy of this task, so an expected result depends on nothing but
    // the row's own edit. Title, queue, holder, times and canComplete are left unset here, and a
    // row that needs one sets it.
    MacDeskItem t;
    t.id = 1;
    t.type = QStringLiteral("agent_callback");
    t.status = QStringLiteral("open");
    t.phoneNumber = QStringLiteral("+351912345678");
    t.canClaim = true;
    t.callbackNumberVerified = true;
    return t;
}

// Takes the task by value, so the edit works on a private copy. That lets a table row be written
// as one expression.
MacDeskItem edited(MacDeskItem task, const Edit &edit)
{
    edit(task);
    return task;
}

// An empty holder leaves claimedBy unset, which is a different case from a holder with another id.
// The desk tests need both.
MacDeskItem deskTask(qint64 id, const char *status, bool canClaim, std::optional<qint64> holder)
{
    MacDeskItem t;
    t.id = id;
    t.type = QStringLiteral("general");
    // The status is passed on letter for letter, so a test can send "Claimed" as well as
    // "claimed".
    t.status = QString::fromLatin1(status);
    t.canClaim = canClaim;
    if (holder)
        t.claimedBy = MacDeskItem::Actor{*holder};
    return t;
}

// Keeps the order of the tasks, so one comparison checks both which tasks were chosen and how they
// were sorted.
std::vector<qint64> idsOf(const std::vector<MacDeskItem> &tasks)
{
    std::vector<qint64> ids;
    for (const MacDeskItem &t : tasks)
        ids.push_back(t.id);
    return ids;
}

}  // namespace

// QTest columns hold their values as Qt metatypes, and these two types are stored in columns. The
// macro specialises a Qt template, so it has to stand at global scope, outside the anonymous
// namespace above.
Q_DECLARE_METATYPE(MacDeskItem)
Q_DECLARE_METATYPE(MacDeskItem::Activity)

class TstCallTasks : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs this with displayTitle() by name and runs that slot once per row. A "general"
    // task shows its title; other types show a label and the phone number, and their title plays
    // no part.
    void displayTitle_data()
    {
        QTest::addColumn<MacDeskItem>("task");
        QTest::addColumn<QString>("title");
        auto row = [](const char *name, const Edit &edit, const QString &title) {
            QTest::newRow(name) << edited(callableTask(), edit) << title;
        };
        row("general with a title, number not added", [](MacDeskItem &t) {
            t.type = "general";
            t.title = "Ligar ao fornecedor";
        }, "Ligar ao fornecedor");
        // The spaces must survive: trimming inside displayTitle() would fail this row.
        row("general title untrimmed", [](MacDeskItem &t) {
            t.type = "general";
            t.title = "  Rever  ";
        }, "  Rever  ");
        row("general without a title", [](MacDeskItem &t) { t.type = "general"; }, "Tarefa");
        // An empty title still counts as a title and is shown as it is. Only an unset one, as in
        // the row above, falls back to "Tarefa".
        row("general with an empty title", [](MacDeskItem &t) {
            t.type = "general";
            t.title = "";
        }, "");
        row("agent_callback, title ignored", [](MacDeskItem &t) { t.title = "Ignorado"; },
            "Pedido ao agente · +351912345678");
        // Without a number the label is followed by a placeholder text, so the separator never
        // ends the line.
        row("callback_request without a number", [](MacDeskItem &t) {
            t.type = "callback_request";
            t.phoneNumber.reset();
        }, "Pedido de retorno · Número reservado");
        // A type that is not recognised gets the missed-call label instead of an error. The number
        // appears as stored, spaces included.
        row("unknown type", [](MacDeskItem &t) {
            t.type = "missed_call";
            t.phoneNumber = "912 345 678";
        }, "Chamada não atendida · 912 345 678");
        // "General" does not match "general", so it falls through to the label for unknown types
        // and shows the number.
        row("type compared case-sensitively", [](MacDeskItem &t) { t.type = "General"; },
            "Chamada não atendida · +351912345678");
    }

    void displayTitle()
    {
        QFETCH(MacDeskItem, task);
        QFETCH(QString, title);
        QCOMPARE(task.displayTitle(), title);
    }

    // The line is built from up to three parts joined by " · ": a state label, the queue name and
    // a time. An absent part takes its separator with it. "Disponível" needs an open task that can
    // be claimed and has no holder.
    void statusLine_data()
    {
        QTest::addColumn<MacDeskItem>("task");
        QTest::addColumn<QString>("line");
        auto row = [](const char *name, const Edit &edit, const QString &line) {
            QTest::newRow(name) << edited(callableTask(), edit) << line;
        };
        row("available, nothing else", [](MacDeskItem &) {}, "Disponível");
        // "Minha" is the label for whatever is not available, and proves nothing about ownership:
        // this task has no holder, and the next row's is held by 9. statusLine() is given no user
        // id to compare with.
        row("open but not claimable", [](MacDeskItem &t) { t.canClaim = false; }, "Minha");
        row("open but held by someone", [](MacDeskItem &t) { t.claimedBy = MacDeskItem::Actor{9}; }, "Minha");
        row("claimed", [](MacDeskItem &t) {
            t.status = "claimed";
            t.claimedBy = MacDeskItem::Actor{42};
        }, "Minha");
        row("queue and start", [](MacDeskItem &t) {
            t.responsibleQueue = MacDeskItem::Queue{"Vendas"};
            t.startedAt = kJulyMorning;
        }, "Disponível · Vendas · " + kJulyMorningText);
        // With both times set, the start wins: the July time is shown and the January one is not.
        row("start preferred to creation", [](MacDeskItem &t) {
            t.startedAt = kJulyMorning;
            t.createdAt = "2025-01-15T21:30:00Z";
        }, "Disponível · " + kJulyMorningText);
        // Milliseconds must not stop the parsing. Lisbon is on UTC in January, so 21:30 stays
        // 21:30.
        row("creation with fractional seconds", [](MacDeskItem &t) {
            t.canClaim = false;
            t.createdAt = "2025-01-15T21:30:00.500Z";
        }, "Minha · 15/01, 21:30");
        // The start is chosen because it is present, before it is known to parse. "ontem" is no
        // date, so the time part is dropped, and the code must not go back to the valid createdAt.
        row("invalid start hides a valid creation", [](MacDeskItem &t) {
            t.responsibleQueue = MacDeskItem::Queue{"Vendas"};
            t.startedAt = "ontem";
            t.createdAt = "2025-01-15T21:30:00Z";
        }, "Disponível · Vendas");
        // Month 13, day 40 and hour 99 cannot be parsed, so the label stands alone with no
        // trailing separator.
        row("invalid creation", [](MacDeskItem &t) { t.createdAt = "2025-13-40T99:00:00Z"; }, "Disponível");
    }

    void statusLine()
    {
        QFETCH(MacDeskItem, task);
        QFETCH(QString, line);
        QCOMPARE(task.statusLine(), line);
    }

    // The initialisers run direction, outcome, start, name, while the expected text puts the name
    // before the time. Keep this in mind when adding a row, since three of the four are plain
    // strings that can be swapped unnoticed.
    void activitySummary_data()
    {
        using A = MacDeskItem::Activity;
        QTest::addColumn<A>("activity");
        QTest::addColumn<QString>("summary");
        QTest::newRow("outbound, nothing else") << A{"outbound", {}, {}, {}} << "Saída · Em curso";
        QTest::newRow("inbound, nothing else") << A{"inbound", {}, {}, {}} << "Entrada · Em curso";
        // Only "outbound" gives "Saída"; other directions, "internal" among them, read as
        // incoming.
        QTest::newRow("other direction is incoming") << A{"internal", {}, {}, {}} << "Entrada · Em curso";
        QTest::newRow("everything") << A{"outbound", "answered", kJulyMorning, "Ana"}
                                    << "Saída · Atendida · Ana · " + kJulyMorningText;
        // Any outcome here other than "answered" reads as unanswered; the code itself is not shown
        // to the user.
        QTest::newRow("other outcome") << A{"inbound", "no_answer", {}, {}} << "Entrada · Sem atendimento";
        // Unset and empty differ: no outcome means the call is still going on, while an empty one
        // counts as an outcome that is not "answered".
        QTest::newRow("empty outcome is not in progress") << A{"inbound", "", {}, {}} << "Entrada · Sem atendimento";
        QTest::newRow("unparseable start dropped") << A{"inbound", "answered", "amanhã", "Rui"}
                                                   << "Entrada · Atendida · Rui";
    }

    void activitySummary()
    {
        QFETCH(MacDeskItem::Activity, activity);
        QFETCH(QString, summary);
        QCOMPARE(activity.summary(), summary);
    }

    // A number comes back only if four things hold: the type is not "general", the number is
    // marked verified, its text is well formed, and the status permits a call. The last means
    // open, claimable and unheld, or claimed and completable.
    void callbackNumber_data()
    {
        QTest::addColumn<MacDeskItem>("task");
        QTest::addColumn<std::optional<QString>>("number");
        const std::optional<QString> none;
        auto row = [](const char *name, const Edit &edit, const std::optional<QString> &number) {
            QTest::newRow(name) << edited(callableTask(), edit) << number;
        };
        // Changes the phone number alone, so the result of these rows depends only on its text.
        // The inner lambda copies phone because the edit is stored as a std::function.
        auto withNumber = [&](const char *name, const QString &phone, const std::optional<QString> &number) {
            row(name, [phone](MacDeskItem &t) { t.phoneNumber = phone; }, number);
        };
        row("verified open claimable agent_callback", [](MacDeskItem &) {}, "+351912345678");
        withNumber("digits without a plus", "912345678", "912345678");
        // This row and the next mark the upper limit: 31 digits come back unchanged, 32 give
        // nothing.
        withNumber("31 digits", QString(31, '9'), QString(31, '9'));
        withNumber("32 digits", QString(32, '9'), none);
        withNumber("a space", "91 234", none);
        withNumber("a lone plus", "+", none);
        // In Perl-style regular expressions a dollar sign also matches just before a final
        // newline, so a check that ends with one would let this text through.
        withNumber("a trailing newline", "912\n", none);
        withNumber("a leading newline", "\n912", none);
        withNumber("two plus signs", "++912", none);
        withNumber("a plus after the digits", "912+", none);
        // QChar::isDigit() accepts these Arabic-Indic digits, so a check built on it would fail
        // here. Only 0 to 9 may pass.
        withNumber("non-ASCII digits", QStringLiteral("٩١٢"), none);
        withNumber("empty", "", none);
        row("no number", [](MacDeskItem &t) { t.phoneNumber.reset(); }, none);
        row("general task", [](MacDeskItem &t) { t.type = "general"; }, none);
        row("callback_request", [](MacDeskItem &t) { t.type = "callback_request"; }, "+351912345678");
        // Only "general" is ruled out by type; an unknown type can still be called.
        row("unknown type", [](MacDeskItem &t) { t.type = "missed"; }, "+351912345678");
        // A missing flag is treated like false: the number has to be positively verified.
        row("verification absent", [](MacDeskItem &t) { t.callbackNumberVerified.reset(); }, none);
        row("verification false", [](MacDeskItem &t) { t.callbackNumberVerified = false; }, none);
        row("open task claimed by someone", [](MacDeskItem &t) { t.claimedBy = MacDeskItem::Actor{9}; }, none);
        row("open, not claimable", [](MacDeskItem &t) { t.canClaim = false; }, none);
        // For a claimed task canComplete decides, and canClaim no longer matters. The holder's id
        // is not compared, as callbackNumber() receives no user id.
        row("claimed and completable, whoever holds it", [](MacDeskItem &t) {
            t.status = "claimed";
            t.claimedBy = MacDeskItem::Actor{9};
            t.canClaim = false;
            t.canComplete = true;
        }, "+351912345678");
        // canClaim is still true from callableTask(), but it counts only for open tasks, and
        // canComplete has not been set.
        row("claimed, not completable", [](MacDeskItem &t) { t.status = "claimed"; }, none);
        // canComplete alone is not enough; it counts only while the status is "claimed".
        row("other status, completable", [](MacDeskItem &t) {
            t.status = "done";
            t.canComplete = true;
        }, none);
    }

    void callbackNumber()
    {
        QFETCH(MacDeskItem, task);
        QFETCH(std::optional<QString>, number);
        QCOMPARE(task.callbackNumber(), number);
    }

    // Two groups come out, mine first and then the available ones, each in input order: B and E
    // (2, 5) come ahead of A (1) although A is first in the list. C and D belong to neither group.
    void deskOrderedKeepsMineThenAvailable()
    {
        const qint64 me = 42;
        const std::vector<MacDeskItem> tasks{
            deskTask(1, "open", true, {}),      // A: available
            deskTask(2, "claimed", false, me),  // B: mine
            deskTask(3, "claimed", false, 9),   // C: someone else's
            deskTask(4, "open", false, {}),     // D: not claimable
            deskTask(5, "claimed", false, me),  // E: mine
        };
        QCOMPARE(idsOf(MacDeskItem::deskOrdered(tasks, me)), std::vector<qint64>({2, 5, 1}));
        // Compares the whole task and not just its id, so the fields must come through the sorting
        // unchanged.
        QCOMPARE(MacDeskItem::deskOrdered(tasks, me).front(), tasks[1]);
    }

    // Tasks 1 to 4 each miss both groups for a different reason. Task 5 is plainly available and
    // shows that the filter does not simply drop everything.
    void deskOrderedDropsTheRest()
    {
        const qint64 me = 42;
        const std::vector<MacDeskItem> tasks{
            deskTask(1, "open", true, me),      // open but held: neither group
            deskTask(2, "claimed", true, {}),   // claimed by nobody
            deskTask(3, "done", true, {}),      // another status
            deskTask(4, "Claimed", false, me),  // status compared case-sensitively
            deskTask(5, "open", true, {}),
        };
        QCOMPARE(idsOf(MacDeskItem::deskOrdered(tasks, me)), std::vector<qint64>({5}));
        QVERIFY(MacDeskItem::deskOrdered({}, me).empty());
    }
};

// Creates a QCoreApplication, so the test needs no display. The .moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstCallTasks)
#include "tst_call_tasks.moc"

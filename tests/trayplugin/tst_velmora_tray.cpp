// The tray plug-in under Xvfb, loaded as the application's loader loads it, read through its
// exported status item and menu as a desktop's tray host reads them (a fake watcher on the
// test's private session bus), in a network namespace of its own.
#include "desktop/velmora_tray_startup.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "support/child_process.h"
#include "support/private_network.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_env.h"
#include "support/xvfb_server.h"
#include "trayplugin/login_item.h"
#include "trayplugin/tray_reader.h"
#include "trayplugin/tray_symbols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

using namespace velmora;
using velmora::test::MenuEntry;
using velmora::test::TrayReader;
using velmora::tray::LoginItem;

namespace {

// Name of the notification that carries the phone's state; deliver() posts it on the default
// centre, where the plug-in picks it up.
const QString stateName = QStringLiteral("VelmoraTrayState");
const QString updateName = QStringLiteral("VelmoraUpdate");
// Read in two ways: configured() asks this process's UserDefaults, hostConfigured() looks into the
// settings file of a host process.
const QString configuredKey = QStringLiteral("VelmoraLoginConfigured");
const QString startLabel = QString::fromUtf8("Abrir ao iniciar sessão");
// Label of the startup entry after a failed write; the next click that succeeds puts startLabel
// back, as readOnlyFolder checks.
const QString retryLabel = QString::fromUtf8("Repetir configuração do arranque");
// An upper bound, not a delay: a wait ends as soon as its condition holds.
constexpr int waitMs = 10000;

// Entry positions in the menu.
enum { statusAt = 0, openAt = 1, updateAt = 3, startupAt = 4, settingsAt = 5, quitAt = 7 };

// `inCall` is optional so that a test can leave the key out altogether, which is not the same post
// as one with the value false.
QVariantMap state(const QString &status, const QString &symbol, std::optional<bool> inCall)
{
    QVariantMap info{{QStringLiteral("status"), status}, {QStringLiteral("symbol"), symbol}};
    if (inCall)
        info.insert(QStringLiteral("inCall"), *inCall);
    return info;
}

// offer("1.2.3") gives the version "1.2.3" and a download whose file name is Velmora-1.2.3.dmg. An
// empty map posted in its place withdraws the offer.
QVariantMap offer(const QString &version)
{
    return {{QStringLiteral("version"), version},
            {QStringLiteral("download"), QUrl(QStringLiteral("https://updates.velmora.example/Velmora-%1.dmg").arg(version))}};
}

// Packs a notification's name and info into one map, so that a sequence of posts fits a
// QVariantList column of a data table; deliver() unpacks it.
QVariantMap post(const QString &name, const QVariantMap &info)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("info"), info}};
}

// Posts in list order, and the order matters: some rows differ mainly in whether the offer or the
// call comes first.
void deliver(const QVariantList &posts)
{
    for (const QVariant &p : posts) {
        const QVariantMap item = p.toMap();
        NotificationCenter::defaultCenter().post(item.value(QStringLiteral("name")).toString(), nullptr,
                                                 item.value(QStringLiteral("info")).toMap());
    }
}

// The URLs handed to the desktop's handler of a scheme.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this by the name "open" given to setUrlHandler, so it must stay a
    // slot that takes one QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// Presses the button `answer` (or the first) of each alert that comes up while it lives.
class AlertAnswerer {
public:
    // An alert runs an event loop of its own while the click that opened it waits for its reply.
    // The timer fires inside that loop, so this object has to exist before the click is sent.
    explicit AlertAnswerer(QString answer = QString())
    {
        // The lambda captures this without a context object. timer_ is declared after `texts`, so
        // it is destroyed first and takes the connection with it.
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->property("answered").toBool())
                return;
            // The timer fires each 20 ms and may find the same box still up; the mark makes a box
            // count once in `texts` and get one press.
            box->setProperty("answered", true);
            texts.append(box->text());
            // value(0) gives null for a box without buttons, which the check before the click
            // catches. The first button stands unless a later one bears the wanted text.
            QAbstractButton *chosen = box->buttons().value(0);
            for (QAbstractButton *button : box->buttons())
                if (button->text() == answer)
                    chosen = button;
            if (chosen)
                chosen->click();
        });
        timer_.start(20);
    }
    QStringList texts;

private:
    QTimer timer_;
};

// While it lives the main thread writes only where the file modes let it, also as root.
class WithoutDacOverride {
public:
    // Root passes over file modes through these two capabilities, so a read-only folder would
    // still take a file. For an ordinary user the bits are clear already and nothing changes.
    WithoutDacOverride()
    {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective set is lowered. The permitted set keeps both bits, which is what lets
        // the destructor raise them again. The capabilities are numbers 1 and 2, so the mask is 2
        // | 4 = 6 and lies in the first of the two 32-bit words.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, lowered);
    }
    // Capabilities belong to a thread, so the object must be destroyed on the thread that made it.
    ~WithoutDacOverride() { ::syscall(SYS_capset, &header_, saved_); }

private:
    // Version 3 of the interface splits the 64 capability bits over two data elements, hence the
    // arrays of two. The pid 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// GenericConfigLocation follows XDG_CONFIG_HOME. That is why startHost can give a child another
// autostart folder by setting this one variable.
QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString entryFile()
{
    return autostartFolder() + QStringLiteral("/velmora.desktop");
}

// Creates the parent folders first, since QFile does not. Gives false when the file can't be
// opened or takes fewer bytes than given.
bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A missing file and an empty one both read as empty. firstRunOfAHost relies on it: its row
// without an entry compares empty text with a file that should not exist.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the validator's exit code, 0 for a valid entry. The tool can print warnings and still
// exit with 0, so loginEntry checks that the output is empty too.
int validate(const QString &path, QByteArray *output)
{
    return test::runCommand(QStringLiteral("desktop-file-validate"), {path}, output);
}

// This process's environment with a runtime folder of the child's own (no other run's
// sockets or locks).
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the runtime folder is replaced. The rest is inherited, because the child's item must
    // register at the watcher of this test for itemOf() to find it.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), test::makeTempDir(QStringLiteral("velmora-runtime")));
    return env;
}

// A host process with the plug-in, on its own config folder.
struct Host {
    test::ChildProcess process;
    // What the child has printed so far; the failing checks show it as their message.
    QByteArray output;
    QString configHome;
    // Null until startHost has found the child's item, so use it only after startHost returned
    // true.
    std::unique_ptr<TrayReader> reader;

    // Adds the new output to what was read before and searches the whole. A text that arrives in
    // two pieces is found, and asking for an earlier line again still works.
    bool has(const QByteArray &text)
    {
        output += process.readOutput();
        return output.contains(text);
    }
};

}  // namespace

// One plug-in, loaded in initTestCase, serves the tests in this process, and Qt Test runs them in
// the order of declaration. The order counts: firstRunWritesNothing and beforeAnyState need a
// plug-in that has seen no notification and no click, while later tests reset or clean up what
// they touch. Tests that need a fresh first run, other arguments or a real quit start a child
// process instead.
class TestVelmoraTray : public QObject {
    Q_OBJECT

    test::StatusNotifierWatcher watcher_;
    // What the loader returned. The tests look into it by property name ("item", "launchInTray",
    // "loginError"), since they have no type for it.
    QObject *tray_ = nullptr;
    QString ownItem_;  // the bus name of this process's item
    std::unique_ptr<TrayReader> reader_;
    // Counts the starts of the update checker; the loader is expected to make exactly one.
    int checkers_ = 0;
    // Lines the loader wrote to its log; a successful load is expected to write none.
    QStringList logLines_;

    // A failed read gives an empty list, so compare the size before indexing where a failure is
    // possible, as statesAndOffers does.
    QList<MenuEntry> menu()
    {
        const std::optional<QList<MenuEntry>> entries = reader_->menu();
        return entries.value_or(QList<MenuEntry>());
    }

    // Clicks entry `at` and waits for the click's reply.
    bool click(int at, TrayReader *reader = nullptr)
    {
        // Without a reader the click goes to this process's own item.
        TrayReader *on = reader ? reader : reader_.get();
        // The entry's id is looked up in a fresh menu by position; the tests assume no fixed ids.
        // The size check covers a menu that is shorter than expected.
        const std::optional<QList<MenuEntry>> entries = on->menu();
        if (!entries || entries->size() <= at)
            return false;
        QDBusPendingCall pending = on->click(entries->at(at).id);
        // This process's own item is served by this same thread, so the wait has to keep events
        // running for the reply to come. If the click opens an alert, the reply may come only
        // after the alert is answered.
        return test::waitUntil([&] { return pending.isFinished(); }, waitMs) && !pending.isError();
    }

    // The bus name under which process `pid` registered its item, or "".
    QString itemOf(qint64 pid) const
    {
        // Items are told apart by the process that owns their bus name, because this process and a
        // child can both be registered at the same watcher.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        for (const QString &name : watcher_.items())
            if (bus->servicePid(name).value() == pid)
                return name;
        return QString();
    }

    // A click that registers the login item sets this, and no test here resets it.
    bool configured() const { return UserDefaults::standard().boolValue(configuredKey); }

    // Starts tray_host on a fresh config folder (seeded with `entry` when given) and waits for its item.
    bool startHost(Host &host, const QStringList &args, const QByteArray &entry = QByteArray())
    {
        // A new folder for each host makes each start a first run, with neither settings nor an
        // entry left over.
        host.configHome = test::makeTempDir(QStringLiteral("velmora-host-config"));
        // The entry must be in place before the process starts, as the tests are about what the
        // plug-in finds on its first run.
        if (!entry.isEmpty() && !writeFile(host.configHome + QStringLiteral("/autostart/velmora.desktop"), entry))
            return false;
        QProcessEnvironment env = childEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), host.configHome);
        if (!host.process.start(qEnvironmentVariable("VELMORA_TRAY_HOST"), args, env))
            return false;
        QString item;
        // Waits for two things: the host's own "ready" line and its item at the watcher. The
        // second is asked for only once the first holds, and the name found is kept for the
        // reader.
        if (!test::waitUntil([&] { return host.has("ready") && !(item = itemOf(host.process.pid())).isEmpty(); }, waitMs))
            return false;
        host.reader = std::make_unique<TrayReader>(item);
        return true;
    }

    // Opens the child's settings file directly, since UserDefaults in this process belongs to
    // another config folder. A missing file or key reads as false.
    static bool hostConfigured(const Host &host)
    {
        return QSettings(host.configHome + QStringLiteral("/Velmora/Velmora.conf"), QSettings::IniFormat)
            .value(configuredKey)
            .toBool();
    }

private slots:
    void initTestCase()
    {
        QString error;
        // The watcher has to be on the bus before the plug-in loads, because Qt takes the tray as
        // available only with a status notifier watcher there.
        QVERIFY2(watcher_.start(&error), qPrintable(error));
        desktop::VelmoraTrayStartup::Seams seams;
        seams.environment = QProcessEnvironment::systemEnvironment();
        seams.arguments = QCoreApplication::arguments();
        seams.pluginPath = qEnvironmentVariable("VELMORA_TRAY_PLUGIN");
        // Replaces the real update checker with a counter, so that loading the plug-in here starts
        // no check.
        seams.startChecker = [this] { ++checkers_; };
        seams.writeLog = [this](const QString &line) { logLines_.append(line); };
        tray_ = desktop::VelmoraTrayStartup::start(seams);
        QVERIFY(tray_);
        QCOMPARE(checkers_, 1);
        QVERIFY(logLines_.isEmpty());
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        // The item registers over the bus some time after start() returns, so its name is waited
        // for. This also fills ownItem_, which the reader and the Activate call need.
        QVERIFY(test::waitUntil([&] { return !(ownItem_ = itemOf(QCoreApplication::applicationPid())).isEmpty(); }, waitMs));
        reader_ = std::make_unique<TrayReader>(ownItem_);
    }

    // Loading alone must leave no trace: no autostart folder, no configured flag. It has to run
    // before the tests that click the startup entry or create the folder.
    void firstRunWritesNothing()
    {
        QVERIFY(!QFileInfo::exists(autostartFolder()));
        QVERIFY(!configured());
        QCOMPARE(tray_->property("launchInTray").toBool(), false);
    }

    // The menu as it is before the first notification. Two separators, at 2 and 6, explain the
    // gaps in the position constants.
    void beforeAnyState()
    {
        QCOMPARE(reader_->toolTip().value_or(QStringLiteral("<none>")), QString::fromUtf8("Velmora · Sessão por iniciar"));
        const QList<MenuEntry> entries = menu();
        QStringList labels;
        for (const MenuEntry &entry : entries)
            labels << (entry.separator ? QStringLiteral("-") : entry.label);
        QCOMPARE(labels, QStringList({QString::fromUtf8("Sessão por iniciar"), QStringLiteral("Abrir Velmora"),
                                      QStringLiteral("-"), QStringLiteral("Atualizar Velmora"), startLabel,
                                      QString::fromUtf8("Itens de início de sessão…"), QStringLiteral("-"),
                                      QStringLiteral("Sair do Velmora")}));
        // The status line is there to be read, not clicked. The update entry exists from the start
        // but is hidden, so the positions after it do not shift when an offer comes.
        QVERIFY(!entries.at(statusAt).enabled);
        QVERIFY(!entries.at(updateAt).visible);
        QVERIFY(entries.at(startupAt).checkable);
        QVERIFY(!entries.at(startupAt).checked);
        for (const int at : {openAt, startupAt, settingsAt, quitAt})
            QVERIFY(entries.at(at).enabled && entries.at(at).visible);
        auto *item = tray_->property("item").value<QSystemTrayIcon *>();
        QVERIFY(item && !item->icon().isNull());
        // Looks at the actions themselves, since the entries read over the bus carry no shortcut
        // here.
        for (QAction *action : item->contextMenu()->actions())
            QVERIFY(action->shortcut().isEmpty());
    }

    // The rows pin one rule: the update entry shows only while there is an offer and no call. Its
    // label follows the latest offer even while hidden, so 1.4.0 is in the title during the call
    // and visible once the call ends.
    void statesAndOffers_data()
    {
        QTest::addColumn<QVariantList>("posts");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("updateVisible");
        QTest::addColumn<QString>("updateLabel");  // empty: not checked
        const QString ready = QString::fromUtf8("Disponível");
        const QString talking = QStringLiteral("Em chamada");
        // The label is left unchecked here, because a withdrawn offer keeps its title and the text
        // depends on what ran before.
        QTest::newRow("signed in, no offer")
            << QVariantList{post(stateName, state(ready, "phone", false))} << ready << false << QString();
        QTest::newRow("an offer") << QVariantList{post(stateName, state(ready, "phone", false)), post(updateName, offer("1.2.3"))}
                                  << ready << true << "Descarregar Velmora 1.2.3";
        QTest::newRow("an offer during a call")
            << QVariantList{post(stateName, state(talking, "phone.fill", true)), post(updateName, offer("1.4.0"))}
            << talking << false << "Descarregar Velmora 1.4.0";
        QTest::newRow("the call ends")
            << QVariantList{post(stateName, state(talking, "phone.fill", true)), post(updateName, offer("1.4.0")),
                            post(stateName, state(ready, "phone", false))}
            << ready << true << "Descarregar Velmora 1.4.0";
        QTest::newRow("a call after the offer")
            << QVariantList{post(updateName, offer("2.0.0")), post(stateName, state(talking, "phone.fill", true))}
            << talking << false << "Descarregar Velmora 2.0.0";
        // The empty info takes the offer back: the entry hides, yet still reads 2.1.0.
        QTest::newRow("a withdrawn offer keeps its title")
            << QVariantList{post(updateName, offer("2.1.0")), post(updateName, {})}
            << QString::fromUtf8("Sessão por iniciar") << false << "Descarregar Velmora 2.1.0";
        // A state that does not mention inCall counts as no call, so the offer stays visible.
        QTest::newRow("a state without inCall")
            << QVariantList{post(updateName, offer("2.2.0")), post(stateName, state("Ausente", "clock", std::nullopt))}
            << "Ausente" << true << "Descarregar Velmora 2.2.0";
        QTest::newRow("a newer offer") << QVariantList{post(updateName, offer("2.2.0")), post(updateName, offer("2.3.0"))}
                                       << QString::fromUtf8("Sessão por iniciar") << true << "Descarregar Velmora 2.3.0";
    }

    void statesAndOffers()
    {
        QFETCH(QVariantList, posts);
        QFETCH(QString, status);
        QFETCH(bool, updateVisible);
        QFETCH(QString, updateLabel);
        // The plug-in lives on from row to row, so each row first withdraws the last offer and
        // goes back to the signed-out state.
        deliver({post(updateName, {}), post(stateName, state(QString::fromUtf8("Sessão por iniciar"), "phone.down", false))});
        deliver(posts);
        const QList<MenuEntry> entries = menu();
        // A hidden update entry is still in the list, so the size is 8 with and without an offer.
        QCOMPARE(entries.size(), 8);
        QCOMPARE(entries.at(statusAt).label, status);
        QVERIFY(!entries.at(statusAt).enabled);
        QCOMPARE(reader_->toolTip().value_or(QStringLiteral("<none>")), QString::fromUtf8("Velmora · ") + status);
        QCOMPARE(entries.at(updateAt).visible, updateVisible);
        if (!updateLabel.isEmpty())
            QCOMPARE(entries.at(updateAt).label, updateLabel);
    }

    void symbolsAreGlyphsOfTheFont_data()
    {
        QTest::addColumn<QString>("symbol");
        for (const char *name : {"phone.down", "phone", "phone.fill", "phone.arrow.down.left.fill", "moon.fill",
                                 "minus.circle.fill", "clock"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // glyphFor returns text, not a glyph: the name of a ligature that the icon font turns into a
    // picture. The test shapes it to see that the font really knows the name.
    void symbolsAreGlyphsOfTheFont()
    {
        QFETCH(QString, symbol);
        bool known = false;
        const QString glyph = tray::glyphFor(symbol, &known);
        QVERIFY(known);
        // The font shapes the ligature into one glyph of its own.
        QTextLayout layout(glyph, QFont(QStringLiteral("Material Icons")));
        // Glyph runs exist only after the text is laid out, so one line is made and the layout
        // closed first.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // A second run or another family would mean that a fallback font stepped in. More than one
        // glyph would mean that the ligature did not form and the name is drawn letter by letter.
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().rawFont().familyName(), QStringLiteral("Material Icons"));
        QCOMPARE(runs.first().glyphIndexes().size(), 1);
        // Index 0 is the font's glyph for a missing character.
        QVERIFY(runs.first().glyphIndexes().first() != 0);
        // The icon is painted.
        const QImage image = tray::iconFor(symbol).pixmap(22).toImage();
        // Counts the pixels that are not fully transparent. At a scale of 1 the image has 22 × 22
        // = 484, and more than 20 of them must be painted.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        QVERIFY(inked > 20);
    }

    // An unknown symbol posted twice gives one warning that names it, and the known one after it
    // gives none. "star.fill" appears in no earlier test, so its first post falls inside the
    // capture.
    void unknownSymbolWarnsOnce()
    {
        log::Capture capture;
        deliver({post(stateName, state("Ocupado", "star.fill", false)), post(stateName, state("Ocupado", "star.fill", false)),
                 post(stateName, state("Ocupado", "minus.circle.fill", false))});
        QStringList warnings;
        for (const QString &line : capture.lines())
            if (line.contains(QStringLiteral("symbol")))
                warnings << line;
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QStringLiteral("star.fill")));
        // An unknown symbol falls back to the glyph of "phone".
        QCOMPARE(tray::glyphFor(QStringLiteral("star.fill")), tray::glyphFor(QStringLiteral("phone")));
    }

    void downloadOpensTheOffer()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        // The handler holds for the whole process and points to a local object. The guard removes
        // it also when a failed check returns early, and runs before the recorder is destroyed.
        const auto cleanup = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        deliver({post(stateName, state("Livre", "phone", false)), post(updateName, offer("3.0.0"))});
        QVERIFY(click(updateAt));
        QCOMPARE(recorder.urls, QList<QUrl>({QUrl(QStringLiteral("https://updates.velmora.example/Velmora-3.0.0.dmg"))}));
        // During a call, and without an offer: nothing.
        deliver({post(stateName, state("Em chamada", "phone.fill", true))});
        // click() goes by position and does not look at `visible`, so the event reaches the hidden
        // entry. The count that stays at 1 shows that hiding is not the only thing that stops the
        // download.
        QVERIFY(click(updateAt));
        // The call is over here, so the missing offer alone must stop the download.
        deliver({post(stateName, state("Livre", "phone", false)), post(updateName, {})});
        QVERIFY(click(updateAt));
        QCOMPARE(recorder.urls.size(), 1);
    }

    // Paths that need care in an Exec line: a space, and the characters a quoted argument has to
    // escape (double quote, dollar, backtick, backslash).
    void loginEntry_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/velmora";
        QTest::newRow("a folder with a space") << "/opt/Velmora Apps/bin/velmora";
        QTest::newRow("quotes and dollars") << "/opt/a\"b$c`d\\e/velmora";
    }

    void loginEntry()
    {
        QFETCH(QString, program);
        // A folder of its own keeps this test away from the entry that the loaded plug-in manages.
        const QString folder = test::makeTempDir(QStringLiteral("velmora-autostart"));
        const LoginItem login(program, folder);
        QCOMPARE(login.status(), LoginItem::notRegistered);
        QString error;
        QVERIFY2(login.registerItem(&error), qPrintable(error));
        QByteArray output;
        QVERIFY2(validate(login.entryPath(), &output) == 0 && output.trimmed().isEmpty(), output.constData());
        // The status is read back from the file just written, so a path that was escaped wrongly
        // would not be recognised as the same program.
        QCOMPARE(login.status(), LoginItem::enabled);
        QVERIFY(readFile(login.entryPath()).contains("--login-item\n"));
        // The whole path must match: with /usr/bin/velmora registered, /usr/bin/velmora2 is not.
        QCOMPARE(LoginItem(program + QStringLiteral("2"), folder).status(), LoginItem::notRegistered);
        // Without a program the answer is notFound, even though the folder holds a valid entry.
        QCOMPARE(LoginItem(QString(), folder).status(), LoginItem::notFound);
        QVERIFY(login.unregisterItem(&error));
        QVERIFY(!QFileInfo::exists(login.entryPath()));
    }

    // Two clicks, on and off. The plug-in must write exactly what LoginItem gives for the running
    // program, and the second click leaves no entry behind for the tests that follow.
    void toggleLogin()
    {
        QVERIFY(click(startupAt));
        QVERIFY(QFileInfo::exists(entryFile()));
        QByteArray output;
        QVERIFY2(validate(entryFile(), &output) == 0, output.constData());
        const LoginItem ours(QCoreApplication::applicationFilePath(), autostartFolder());
        QCOMPARE(ours.status(), LoginItem::enabled);
        QCOMPARE(readFile(entryFile()), ours.entryText().toUtf8());
        QVERIFY(configured());
        QList<MenuEntry> entries = menu();
        QVERIFY(entries.at(startupAt).checked);
        QCOMPARE(entries.at(startupAt).label, startLabel);

        QVERIFY(click(startupAt));
        QVERIFY(!QFileInfo::exists(entryFile()));
        entries = menu();
        QVERIFY(!entries.at(startupAt).checked);
        QCOMPARE(entries.at(startupAt).label, startLabel);
    }

    // The entries that must count as not registered. Two of them name the right program but are
    // switched off, by Hidden or by the GNOME key, so a match on Exec alone would not do.
    void staleEntryIsReplaced_data()
    {
        const QByteArray ours = "Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\" --login-item\n";
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("another program") << QByteArray("[Desktop Entry]\nType=Application\nName=Velmora\n"
                                                       "Exec=/opt/old/velmora --login-item\n");
        QTest::newRow("hidden") << "[Desktop Entry]\nType=Application\nName=Velmora\n" + ours + "Hidden=true\n";
        QTest::newRow("autostart disabled")
            << "[Desktop Entry]\nType=Application\nName=Velmora\n" + ours + "X-GNOME-Autostart-enabled=false\n";
        QTest::newRow("not an entry") << QByteArray("garbage\n");
    }

    void staleEntryIsReplaced()
    {
        QFETCH(QByteArray, text);
        QVERIFY(writeFile(entryFile(), text));
        const auto cleanup = qScopeGuard([] { QFile::remove(entryFile()); });
        // The file was written behind the plug-in's back. The check mark is right only if the
        // plug-in looks at the entry again when the menu is about to show.
        QVERIFY(!menu().at(startupAt).checked);
        // As the entry counts as off, the click registers instead of removing, and replaces the
        // whole file.
        QVERIFY(click(startupAt));
        const LoginItem ours(QCoreApplication::applicationFilePath(), autostartFolder());
        QCOMPARE(readFile(entryFile()), ours.entryText().toUtf8());
        QVERIFY(menu().at(startupAt).checked);
    }

    void readOnlyFolder()
    {
        QVERIFY(QDir().mkpath(autostartFolder()));
        // Read and search but no write: no new file can be made in the folder.
        QVERIFY(QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::ExeOwner));
        {
            // Alive only for the failing click; the end of the block gives the rights back before
            // the folder is opened up again.
            const WithoutDacOverride unprivileged;
            AlertAnswerer answerer;
            QVERIFY(click(startupAt));
            // click() returned only after the alert was closed, so its text is recorded by now.
            QCOMPARE(answerer.texts.size(), 1);
            QVERIFY2(answerer.texts.first().startsWith(QString::fromUtf8("Não foi possível guardar")),
                     qPrintable(answerer.texts.first()));
        }
        QVERIFY(tray_->property("loginError").toBool());
        QVERIFY(!QFileInfo::exists(entryFile()));
        QList<MenuEntry> entries = menu();
        QCOMPARE(entries.at(startupAt).label, retryLabel);
        QVERIFY(!entries.at(startupAt).checked);

        // With the folder writable, the same entry works as the retry: the click registers, clears
        // the error and restores the label.
        QVERIFY(QFile::setPermissions(autostartFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(click(startupAt));
        QVERIFY(!tray_->property("loginError").toBool());
        entries = menu();
        QCOMPARE(entries.at(startupAt).label, startLabel);
        QVERIFY(entries.at(startupAt).checked);
        // Switches it off again, so that no entry is left for the tests after this one.
        QVERIFY(click(startupAt));
        QVERIFY(!QFileInfo::exists(entryFile()));
    }

    void settingsOpensTheAutostartFolder()
    {
        // The folder is removed first, so the check that it exists afterwards shows that the click
        // created it before handing over its URL.
        QVERIFY(QDir(autostartFolder()).removeRecursively());
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        const auto cleanup = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        QVERIFY(click(settingsAt));
        QCOMPARE(recorder.urls, QList<QUrl>({QUrl::fromLocalFile(autostartFolder())}));
        QVERIFY(QFileInfo(autostartFolder()).isDir());
    }

    void clickOnTheIconOpensTheMenu()
    {
        auto *item = tray_->property("item").value<QSystemTrayIcon *>();
        // Sent over the bus as a tray host would, not by calling the icon's slots. The call is
        // asynchronous because this same thread has to answer it.
        QDBusMessage activate = QDBusMessage::createMethodCall(ownItem_, QStringLiteral("/StatusNotifierItem"),
                                                               QStringLiteral("org.kde.StatusNotifierItem"),
                                                               QStringLiteral("Activate"));
        activate << 0 << 0;
        QDBusConnection::sessionBus().asyncCall(activate);
        QVERIFY(test::waitUntil([&] { return item->contextMenu()->isVisible(); }, waitMs));
        // An open popup would stay up into the next tests.
        item->contextMenu()->hide();
    }

    // The flag starts as true only when the entry on disk already belongs to the host; a missing
    // entry or another program's leaves it false.
    void firstRunOfAHost_data()
    {
        QTest::addColumn<QString>("entry");  // "ours", "stale" or none
        QTest::addColumn<bool>("flag");
        QTest::newRow("no entry") << QString() << false;
        QTest::newRow("our entry") << "ours" << true;
        QTest::newRow("a stale entry") << "stale" << false;
    }

    void firstRunOfAHost()
    {
        QFETCH(QString, entry);
        QFETCH(bool, flag);
        const QString host = qEnvironmentVariable("VELMORA_TRAY_HOST");
        QByteArray text;
        // Only the text is needed, so the folder stays empty and nothing is written here.
        if (entry == QLatin1String("ours"))
            text = LoginItem(host, QString()).entryText().toUtf8();
        else if (entry == QLatin1String("stale"))
            text = LoginItem(QStringLiteral("/opt/old/velmora"), QString()).entryText().toUtf8();
        Host child;
        QVERIFY2(startHost(child, {}, text), child.output.constData());
        QCOMPARE(hostConfigured(child), flag);
        const QString file = child.configHome + QStringLiteral("/autostart/velmora.desktop");
        QCOMPARE(readFile(file), text);  // written by no one
        QVERIFY(child.process.isRunning());
    }

    void launchedAsLoginItem_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("a plain start") << QStringList() << QByteArray("launch-in-tray: false");
        QTest::newRow("from the autostart entry") << QStringList{"--login-item"} << QByteArray("launch-in-tray: true");
    }

    void launchedAsLoginItem()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, line);
        Host child;
        QVERIFY2(startHost(child, args), child.output.constData());
        // There is no wait: the output up to "ready" was collected by startHost, and has() reads
        // once more.
        QVERIFY2(child.has(line), child.output.constData());
    }

    // During a call the quit entry asks first; `--answer` names the button the host presses in the
    // alert.
    void quit_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("quits");
        QTest::newRow("no call") << QStringList() << true;
        QTest::newRow("a call, Cancelar") << QStringList{"--in-call", "--answer", "Cancelar"} << false;
        QTest::newRow("a call, Sair") << QStringList{"--in-call", "--answer", "Sair"} << true;
    }

    void quit()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, quits);
        Host child;
        QVERIFY2(startHost(child, args), child.output.constData());
        const std::optional<QList<MenuEntry>> entries = child.reader->menu();
        QVERIFY(entries && entries->size() == 8);
        // The reply is not waited for here. During a call it may hang on the alert, and a host
        // that quits may be gone before it answers.
        QDBusPendingCall pending = child.reader->click(entries->at(quitAt).id);
        const bool inCall = args.contains(QStringLiteral("--in-call"));
        if (inCall) {
            QVERIFY2(test::waitUntil([&] { return child.has("alert: "); }, waitMs), child.output.constData());
            QVERIFY2(child.has("alert: Sair termina a chamada em curso. | "), child.output.constData());
            QVERIFY2(child.has("Cancelar*"), child.output.constData());
        }
        if (quits) {
            QVERIFY(test::waitUntil([&] { return !child.process.isRunning(); }, waitMs));
            // Tells an orderly end from a crash, which would also stop the process.
            QCOMPARE(child.process.process()->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.process.process()->exitCode(), 0);
            // has() still reads what the child printed before it ended.
            QVERIFY2(child.has("will-terminate"), child.output.constData());
        } else {
            // The reply shows that the click was handled to its end, alert included; only then
            // does a living host mean that the quit was cancelled.
            QVERIFY(test::waitUntil([&] { return pending.isFinished(); }, waitMs));
            // Still serving its menu after the alert.
            QVERIFY(child.reader->menu().has_value());
            QVERIFY(child.process.isRunning());
            QVERIFY(!child.has("will-terminate"));
            // This host was told not to quit, so the test has to end it.
            child.process.stop();
        }
    }

    void theProgramShowsItsItem_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("item");
        QTest::newRow("a plain start") << QStringList() << true;
        QTest::newRow("--ui-testing") << QStringList{"--ui-testing"} << false;
    }

    void theProgramShowsItsItem()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, item);
        QProcessEnvironment env = childEnvironment();
        // Fresh config and data folders, so the program neither sees nor changes what other runs
        // left.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), test::makeTempDir(QStringLiteral("velmora-program-config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), test::makeTempDir(QStringLiteral("velmora-program-data")));
        test::ChildProcess program;
        QVERIFY(program.start(qEnvironmentVariable("VELMORA_PROGRAM"), args, env));
        // Stops the program on each way out, failed checks included; it would not end by itself.
        const auto stop = qScopeGuard([&] { program.stop(); });
        const auto registered = [&] { return !itemOf(program.pid()).isEmpty(); };
        if (item) {
            QVERIFY2(test::waitUntil(registered, 30000), program.readOutput().constData());
        } else {
            // No registration comes while the program runs on for a while.
            QVERIFY(!test::waitUntil([&] { return registered() || !program.isRunning(); }, 3000));
        }
        QVERIFY2(program.isRunning(), program.readOutput().constData());
    }
};

int main(int argc, char **argv)
{
    // The programs it starts (the application checks for updates) reach no network.
    QString reason;
    // Comes first, so that the processes started later are born inside the namespace.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    velmora::test::isolateUserDefaults();
    // Declared before the application, so it is destroyed after it. The server must be up before
    // QApplication connects and stay until it has disconnected.
    velmora::test::XvfbServer xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    QApplication application(argc, argv);
    // The alerts are often the only window; closing one must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    TestVelmoraTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_velmora_tray.moc"

// The contact detail screen and the contact editor over the real QML: a real state store (its
// API client against the service double, in a private network namespace). Create and change,
// the save button's validation, failures, a held save, a session that ends during a save; the
// detail's call, favourite, edit and delete.
#include "../api/client/client_rig.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "app_store_fixture.h"
#include "ui_rig.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace velmora;
using test::AppStoreFixture;
using test::ServiceDouble;
using test::UiRig;

namespace {

// The editor in a window (opened by the test); `contact` (a contacts entry or null) is fixed.
const QByteArray editorHarness = R"(
import QtQuick
import Velmora.Ui
Item {
    id: harness
    required property AppStore store
    property var phone
    property var contact: null
    ContactEditor {
        store: harness.store
        contact: harness.contact
    }
}
)";

// The detail pushed on a stack over a first page; the numbers it dials are kept.
const QByteArray detailHarness = R"(
import QtQuick
import QtQuick.Controls
import Velmora.Ui
Item {
    id: harness
    required property AppStore store
    property var phone
    property var contactID: 0
    property var dialed: []
    property alias depth: stack.depth
    property alias busy: stack.busy
    StackView {
        id: stack
        anchors.fill: parent
        initialItem: Item {}
        Component.onCompleted: stack.push("ContactDetailView.qml", {"store": harness.store, "contactID": harness.contactID,
                                          "dial": number => harness.dialed = harness.dialed.concat([number])})
    }
}
)";

// An empty canonical number leaves the key out altogether, so the "typed" row of dial covers a
// contact that has no canonicalNumber field.
QJsonObject contactJson(qint64 id, const QString &name, const QString &number, bool favorite,
                        const QString &canonical = QString())
{
    QJsonObject c{{"id", id}, {"name", name}, {"number", number}, {"favorite", favorite}};
    if (!canonical.isEmpty())
        c.insert("canonicalNumber", canonical);
    return c;
}

// Signed in as user 42 of tenant "acme" with these contacts.
QJsonObject signedIn(const QJsonArray &contacts = {})
{
    // The slug "acme" is what the requests must later carry as their tenant; the tenant's id and
    // name do not appear in them.
    const QJsonObject user{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"},
                           {"tenant", QJsonObject{{"id", 7}, {"name", "Equipa acme"}, {"slug", "acme"}}}, {"extensions", QJsonArray()}};
    const QJsonObject device{{"id", "dev-1"}, {"installation_id", test::installationId()}};
    return {{"phase", "signedIn"}, {"context", QJsonObject{{"user", user}, {"device", device}}}, {"contacts", contacts}};
}

// The body holds the contact as the service would have stored it. Tests pass the values they
// expect to find in the store afterwards, such as "Ana Maria" after an edit.
ServiceDouble::Reply saved(const QJsonObject &contact)
{
    return ServiceDouble::Reply::json(200, QJsonObject{{"contact", contact}});
}

// A missing item gives a marker text instead of an empty one. A comparison with an empty string,
// as for the name field in createContact, then fails and names the item instead of passing by
// accident.
QString text(UiRig &ui, const QString &name)
{
    QQuickItem *item = ui.item(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

// isEnabled is the effective state in Qt Quick: an item inside a disabled parent reports false as
// well. An item that cannot be found also counts as disabled.
bool enabled(UiRig &ui, const QString &name)
{
    QQuickItem *item = ui.item(name);
    return item && item->isEnabled();
}

// False for a closed editor and for one that no longer exists. A wait for !editorOpen ends in both
// cases, so editFromDetail looks for the object itself when it needs the editor to be gone.
bool editorOpen(UiRig &ui)
{
    QObject *editor = ui.find(QStringLiteral("contactEditor"));
    return editor && editor->property("opened").toBool();
}

// Keeps the store's order, so comparisons with a list check the sorting as well as the content.
QStringList names(const std::vector<api::PersonalContact> &contacts)
{
    QStringList out;
    for (const api::PersonalContact &c : contacts)
        out.append(c.name);
    return out;
}

}  // namespace

// Each test registers replies on the service double, signs a fixture in, loads a harness with
// showEditor or showDetail and then acts through UiRig by item name. The results are read in three
// places: the requests the double recorded, the store's contacts and error, and the items on
// screen. The helpers stand above "private slots" because Qt Test would run them as tests if they
// were slots.
class TstUiContactScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;

    // Points the store's API client at the double. Without this endpoint the requests would not
    // reach the replies registered by the tests.
    AppStoreFixture::Options options()
    {
        AppStoreFixture::Options o;
        o.endpoint = test::doubleEndpoint();
        return o;
    }

    // Without a contact the harness keeps its null default and the editor starts as a new contact;
    // with one it starts as an edit. Returns true only once the name field exists and the editor
    // reports itself opened, so the tests can type straight away.
    bool showEditor(UiRig &ui, AppStoreFixture &f, const QVariant &contact = QVariant())
    {
        QVariantMap properties = f.properties();
        if (contact.isValid())
            properties.insert(QStringLiteral("contact"), contact);
        if (!ui.loadText(editorHarness, properties, QSize(900, 720)))
            return false;
        // The harness only declares the editor and nothing in it opens it, so the method is called
        // by name from here.
        QMetaObject::invokeMethod(ui.find(QStringLiteral("contactEditor")), "open");
        return ui.waitForItem(QStringLiteral("contactName")) && ui.waitFor([&] { return editorOpen(ui); });
    }

    // The id has to be among the initial properties, because the harness pushes the page as soon
    // as it is complete and reads contactID at that moment.
    bool showDetail(UiRig &ui, AppStoreFixture &f, qint64 id)
    {
        QVariantMap properties = f.properties();
        properties.insert(QStringLiteral("contactID"), id);
        if (!ui.loadText(detailHarness, properties, QSize(900, 800)))
            return false;
        // The push may be animated. Waiting until the stack is no longer busy keeps clicks from
        // landing on a page that is still moving.
        return ui.waitForItem(QStringLiteral("contactDetailView")) &&
               ui.waitFor([&] { return !ui.root()->property("busy").toBool(); });
    }

    // Looked up anew at each call, since the page goes away when it is popped; the result can then
    // be null.
    QObject *detail(UiRig &ui) { return ui.find(QStringLiteral("contactDetailView")); }

private slots:
    void initTestCase() { UiRig::prepareProcess(); }
    void init()
    {
        // A fresh double for each test and each data row starts with no replies and no recorded
        // requests, so a check such as "exactly one POST" counts only that row's traffic.
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
    }
    // Runs after the test function has returned, also when a check failed halfway. The test's own
    // fixture and rig are destroyed by then, so the store does not outlive the service it talks
    // to.
    void cleanup() { service.reset(); }

    // A new contact: one POST with the trimmed name, the clean number and the mark; the sheet
    // closes and the contact is listed.
    void createContact()
    {
        service->on("POST", "/api/personal-contacts", saved(contactJson(9, "Ana", "912345678", true)));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(3, "Zé", "300", false)}));
        UiRig ui;
        QVERIFY(showEditor(ui, f));
        QCOMPARE(text(ui, "sheetTitle"), QStringLiteral("Novo contacto"));
        QCOMPARE(text(ui, "contactName"), QString());
        QVERIFY(!ui.item("contactFavorite")->property("checked").toBool());
        // An untouched form has an empty name and number and must not be savable.
        QVERIFY(!enabled(ui, "saveContact"));
        // The outer spaces here and the inner ones in the number are deliberate: the request below
        // must carry "Ana" and "912345678".
        QVERIFY(ui.type("contactName", "  Ana "));
        QVERIFY(ui.type("contactNumber", "912 345 678"));
        QVERIFY(ui.click("contactFavorite"));
        QVERIFY(ui.waitFor([&] { return enabled(ui, "saveContact"); }));
        QVERIFY(ui.click("saveContact"));
        // The sheet closes only after the reply was taken in, so the request count and the store
        // can be read right after this wait.
        QVERIFY(ui.waitFor([&] { return !editorOpen(ui); }));
        const QList<ServiceDouble::Request> sent = service->requests("POST", "/api/personal-contacts");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().target, QByteArray("/api/personal-contacts"));
        // Compares the whole object, so an additional field in the body fails the test just as a
        // missing one does.
        QCOMPARE(sent.first().json(), (QJsonObject{{"tenant", "acme"}, {"name", "Ana"}, {"number", "912345678"}, {"favorite", true}}));
        // "Zé" was there first, yet "Ana" is expected before it: the new contact takes its sorted
        // place and is not just appended.
        QCOMPARE(names(f.store().contacts()), (QStringList{"Ana", "Zé"}));
        QCOMPARE(f.store().error(), std::nullopt);
        QVERIFY(ui.verifyNoWarnings());
    }

    // Editing fills the form from the contact and sends PATCH with its id.
    void editContact()
    {
        service->on("PATCH", "/api/personal-contacts/5", saved(contactJson(5, "Ana Maria", "912345678", true)));
        AppStoreFixture f(options());
        // The canonical number differs from the typed one on purpose. The form must show the typed
        // number, and the PATCH body must carry that one with no canonical field.
        const QJsonObject ana = contactJson(5, "Ana", "912345678", true, "+351912345678");
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{ana}));
        UiRig ui;
        QVERIFY(showEditor(ui, f, ana.toVariantMap()));
        QCOMPARE(text(ui, "sheetTitle"), QStringLiteral("Editar contacto"));
        QCOMPARE(text(ui, "contactName"), QStringLiteral("Ana"));
        QCOMPARE(text(ui, "contactNumber"), QStringLiteral("912345678"));
        QVERIFY(ui.item("contactFavorite")->property("checked").toBool());
        // Typing adds to the filled-in "Ana", which gives "Ana Maria". The space now stands inside
        // the name, so trimming leaves it alone.
        QVERIFY(ui.type("contactName", " Maria"));
        QVERIFY(ui.click("saveContact"));
        QVERIFY(ui.waitFor([&] { return !editorOpen(ui); }));
        const QList<ServiceDouble::Request> sent = service->requests("PATCH", "/api/personal-contacts/5");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().target, QByteArray("/api/personal-contacts/5"));
        QCOMPARE(sent.first().json(), (QJsonObject{{"tenant", "acme"}, {"name", "Ana Maria"}, {"number", "912345678"}, {"favorite", true}}));
        // An edit must not also create a contact. The next check shows the same in the store: the
        // entry is replaced, so the list still has one name.
        QVERIFY(service->requests("POST", "/api/personal-contacts").isEmpty());
        QCOMPARE(names(f.store().contacts()), QStringList{"Ana Maria"});
        QVERIFY(ui.verifyNoWarnings());
    }

    // The save button follows the trimmed name and the cleaned number; a click while it is
    // disabled sends nothing.
    void validation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("valid");
        QTest::newRow("spaces-only name") << "   " << "912345678" << false;
        QTest::newRow("grouped digits") << "Ana" << "912 345 678" << true;
        // These two rows pin the longest accepted number: 31 characters after cleaning pass, 32 do
        // not.
        QTest::newRow("31 digits") << "Ana" << QString(31, '9') << true;
        QTest::newRow("32 digits") << "Ana" << QString(32, '9') << false;
        // Cleaning drops the letters and leaves nothing, so this counts as an empty number.
        QTest::newRow("letters only") << "Ana" << "abc" << false;
        // Plus, star and hash survive the cleaning along with the digits.
        QTest::newRow("plus, star and hash") << "Ana" << "+351*#" << true;
        QTest::newRow("empty number") << "Ana" << "" << false;
    }
    void validation()
    {
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(bool, valid);
        service->on("POST", "/api/personal-contacts", saved(contactJson(9, "Ana", "912345678", false)));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn());
        UiRig ui;
        QVERIFY(showEditor(ui, f));
        QVERIFY(ui.type("contactName", name));
        if (!number.isEmpty())
            QVERIFY(ui.type("contactNumber", number));
        // A fixed pause instead of a wait for a condition: the button starts out disabled, so
        // waiting for "disabled" would succeed before the typed text had any effect.
        ui.settle(30);
        QCOMPARE(enabled(ui, "saveContact"), valid);
        if (!valid) {
            // The click's result is ignored because the target is disabled. The pause after it
            // gives a request that should not exist time to arrive before the list is checked.
            ui.click("saveContact");
            ui.settle(200);
            QVERIFY(service->requests().isEmpty());
            QVERIFY(editorOpen(ui));
        }
        QVERIFY(ui.verifyNoWarnings());
    }

    // A refusal with a message: its text under the fields, the values kept, the sheet open.
    void refusedSave()
    {
        // The 422 reply carries the message that the editor must show word for word.
        service->on("POST", "/api/personal-contacts",
                    ServiceDouble::Reply::json(422, QJsonObject{{"message", "Já existe um contacto com este número."}}));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn());
        UiRig ui;
        QVERIFY(showEditor(ui, f));
        // Checked before the save, so that the error seen later can only come from the refusal.
        QVERIFY(!ui.isShown("contactEditorError"));
        QVERIFY(ui.type("contactName", "Ana"));
        QVERIFY(ui.type("contactNumber", "912 345 678"));
        QVERIFY(ui.click("saveContact"));
        QVERIFY(ui.waitFor([&] { return ui.isShown("contactEditorError"); }));
        QCOMPARE(text(ui, "contactEditorError"), QStringLiteral("Já existe um contacto com este número."));
        QVERIFY(editorOpen(ui));
        QCOMPARE(text(ui, "contactName"), QStringLiteral("Ana"));
        // The grouping spaces are still there: cleaning applies to what is sent and does not
        // rewrite the field.
        QCOMPARE(text(ui, "contactNumber"), QStringLiteral("912 345 678"));
        // The button is usable again, so the user can correct the values and retry. The single
        // request below shows that the refusal caused no automatic second attempt.
        QVERIFY(enabled(ui, "saveContact"));
        QCOMPARE(service->requests("POST", "/api/personal-contacts").size(), 1);
        QVERIFY(f.store().contacts().empty());
        QVERIFY(ui.verifyNoWarnings());
    }

    // While a save runs: "A guardar…", "Cancelar" disabled, Escape keeps the sheet; it closes
    // when the save went through.
    void heldSave()
    {
        // Holding the reply for two seconds leaves time to look at the form while the save is
        // still running.
        service->on("POST", "/api/personal-contacts",
                    saved(contactJson(9, "Ana", "912345678", false)).after(std::chrono::seconds(2)));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn());
        UiRig ui;
        QVERIFY(showEditor(ui, f));
        QCOMPARE(text(ui, "saveContact"), QStringLiteral("Guardar"));
        QVERIFY(ui.type("contactName", "Ana"));
        QVERIFY(ui.type("contactNumber", "912345678"));
        QVERIFY(ui.click("saveContact"));
        // The label and the disabled buttons follow the running save, so they are read only after
        // the store reports that it is working.
        QVERIFY(ui.waitFor([&] { return f.store().working(); }));
        QCOMPARE(text(ui, "saveContact"), QString::fromUtf8("A guardar…"));
        QVERIFY(!enabled(ui, "saveContact"));
        QVERIFY(!enabled(ui, "contactCancel"));
        ui.key(Qt::Key_Escape);
        ui.settle(100);
        QVERIFY(editorOpen(ui));
        // Proves that the check above was made during the save. Had the reply already come, an
        // open sheet would say nothing about Escape being ignored.
        QVERIFY(f.store().working());
        // The limit of 8000 has to be well above the two seconds for which the reply is held.
        QVERIFY(ui.waitFor([&] { return !editorOpen(ui); }, 8000));
        QCOMPARE(service->requests("POST", "/api/personal-contacts").size(), 1);
        QVERIFY(ui.verifyNoWarnings());
    }

    // Once the save is over, Escape and "Cancelar" close the sheet again without sending.
    void cancel()
    {
        // No reply is registered here, because this test expects no request at all.
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn());
        UiRig ui;
        QVERIFY(showEditor(ui, f));
        // With a name typed in, cancelling has to discard entered text and not just close an empty
        // form.
        QVERIFY(ui.type("contactName", "Ana"));
        QVERIFY(ui.click("contactCancel"));
        QVERIFY(ui.waitFor([&] { return !editorOpen(ui); }));
        QVERIFY(service->requests().isEmpty());
        QVERIFY(ui.verifyNoWarnings());
    }

    // The session ends while the save is held: the save's outcome shows nothing and the sheet
    // stays, whether the service then accepted or refused it.
    void sessionEndsDuringSave_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << 200;
        QTest::newRow("refused") << 422;
    }
    void sessionEndsDuringSave()
    {
        QFETCH(int, status);
        // Each status gets its matching body: a contact for 200, a message for 422. The message's
        // text is searched for further down, where it must not turn up.
        const QJsonObject body = status == 200 ? QJsonObject{{"contact", contactJson(9, "Ana", "912345678", false)}}
                                               : QJsonObject{{"message", "Recusado pelo serviço."}};
        service->on("POST", "/api/personal-contacts", ServiceDouble::Reply::json(status, body).after(std::chrono::milliseconds(1500)));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn());
        UiRig ui;
        QVERIFY(showEditor(ui, f));
        QVERIFY(ui.type("contactName", "Ana"));
        QVERIFY(ui.type("contactNumber", "912345678"));
        QVERIFY(ui.click("saveContact"));
        // The request must have reached the service before the session ends. Otherwise there would
        // be no save in flight and the test would only cover an ordinary sign-out.
        QVERIFY(service->waitForRequests(1));
        f.store().handleSessionExpired();
        QVERIFY(ui.waitFor([&] { return f.store().phase() == store::AppStore::Phase::signedOut; }));
        // Taken after the sign-out and before the delayed reply. Comparing it again later shows
        // that the outcome of the save neither replaced nor cleared the error left by the expiry.
        const std::optional<QString> expiry = f.store().error();
        // Working turns false when the held save has finished, so the checks below run after the
        // late outcome was handled.
        QVERIFY(ui.waitFor([&] { return !f.store().working(); }, 8000));
        ui.settle(200);
        QCOMPARE(f.store().error(), expiry);
        QVERIFY(!text(ui, "contactEditorError").contains(QStringLiteral("Recusado")));
        // Holds for the accepted row too: a 200 that arrives after the session has ended does not
        // close the sheet as a normal save would.
        QVERIFY(editorOpen(ui));
        ui.clearWarnings();
    }

    // "Ligar" dials the canonical number when there is one, else the number as typed.
    void dial_data()
    {
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QString>("dialed");
        QTest::newRow("canonical") << "+351912345678" << "+351912345678";
        // Without a canonical number the typed one is dialled unchanged, spaces included.
        QTest::newRow("typed") << "" << "912 345 678";
    }
    void dial()
    {
        QFETCH(QString, canonical);
        QFETCH(QString, dialed);
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(5, "Ana", "912 345 678", false, canonical)}));
        UiRig ui;
        QVERIFY(showDetail(ui, f, 5));
        QCOMPARE(text(ui, "navigationTitle"), QStringLiteral("Contacto"));
        QCOMPARE(text(ui, "contactNameText"), QStringLiteral("Ana"));
        QCOMPARE(text(ui, "contactNumberText"), QStringLiteral("912 345 678"));
        QVERIFY(!ui.isShown("contactUnavailable"));
        QVERIFY(ui.click("contactDial"));
        // The page dials through the function that the harness handed to it. That function assigns
        // a new array at each call, so the list holds one entry per call, and the comparison below
        // also proves that one click dials once.
        QVERIFY(ui.waitFor([&] { return !ui.root()->property("dialed").toList().isEmpty(); }));
        QCOMPARE(ui.root()->property("dialed").toStringList(), QStringList{dialed});
        QVERIFY(service->requests().isEmpty());
        QVERIFY(ui.verifyNoWarnings());
    }

    // The favourite button sends the opposite mark and its label follows the store's list;
    // while the save runs the actions are disabled and a second start sends nothing.
    void favorite_data()
    {
        QTest::addColumn<bool>("favorite");
        QTest::newRow("a favourite") << true;
        QTest::newRow("not a favourite") << false;
    }
    void favorite()
    {
        QFETCH(bool, favorite);
        const QString label = QStringLiteral("Retirar dos favoritos");
        const QString other = QStringLiteral("Adicionar aos favoritos");
        // The reply carries the flipped mark, which the label must follow later, and it is held
        // back so that the disabled state can be observed first.
        service->on("PATCH", "/api/personal-contacts/5",
                    saved(contactJson(5, "Ana", "912345678", !favorite)).after(std::chrono::milliseconds(1500)));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(5, "Ana", "912345678", favorite)}));
        UiRig ui;
        QVERIFY(showDetail(ui, f, 5));
        // The same object is read again after the save, so the button must change its text in
        // place.
        QObject *toggle = ui.find("contactFavoriteToggle");
        QVERIFY(toggle);
        QCOMPARE(toggle->property("text").toString(), favorite ? label : other);
        QCOMPARE(toggle->property("symbol").toString(), favorite ? QStringLiteral("star.fill") : QStringLiteral("star"));
        QVERIFY(ui.click("contactFavoriteToggle"));
        QVERIFY(ui.waitFor([&] { return f.store().working(); }));
        // Both the group of actions and the edit button have to be disabled, so that no edit, call
        // or delete can start over a running save.
        QVERIFY(!enabled(ui, "contactActions"));
        QVERIFY(!enabled(ui, "contactEdit"));
        // Calling the method by name goes around the disabled button and tests the guard behind
        // it. QVERIFY only confirms that the method was found and called; that no second save
        // started shows in the request count below.
        QVERIFY(QMetaObject::invokeMethod(detail(ui), "toggleFavorite"));
        QVERIFY(ui.waitFor([&] { return !f.store().working(); }, 8000));
        QVERIFY(ui.waitFor([&] { return toggle->property("text").toString() == (favorite ? other : label); }));
        QVERIFY(enabled(ui, "contactActions"));
        // Leaves time for a second PATCH to arrive before the requests are counted.
        ui.settle(200);
        const QList<ServiceDouble::Request> sent = service->requests("PATCH", "/api/personal-contacts/5");
        QCOMPARE(sent.size(), 1);
        // The change of mark sends the whole contact, with name and number as they were and only
        // favorite reversed.
        QCOMPARE(sent.first().json(), (QJsonObject{{"tenant", "acme"}, {"name", "Ana"}, {"number", "912345678"}, {"favorite", !favorite}}));
        QVERIFY(ui.verifyNoWarnings());
    }

    // "Editar contacto" presents the editor with the current contact; a save shows at once.
    void editFromDetail()
    {
        service->on("PATCH", "/api/personal-contacts/5", saved(contactJson(5, "Ana Maria", "912345678", false)));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(5, "Ana", "912345678", false)}));
        UiRig ui;
        QVERIFY(showDetail(ui, f, 5));
        QVERIFY(ui.click("contactEdit"));
        QVERIFY(ui.waitFor([&] { return editorOpen(ui); }));
        QCOMPARE(text(ui, "sheetTitle"), QStringLiteral("Editar contacto"));
        QCOMPARE(text(ui, "contactName"), QStringLiteral("Ana"));
        QVERIFY(ui.type("contactName", " Maria"));
        QVERIFY(ui.click("saveContact"));
        // Waits for the editor object to disappear, not just to close: the page is expected to
        // drop the editor after a save and to reset its editing flag.
        QVERIFY(ui.waitFor([&] { return !ui.find("contactEditor"); }));
        QVERIFY(!detail(ui)->property("editing").toBool());
        // Read without another wait, so the store's list and the header must be up to date by the
        // time the editor is gone.
        QCOMPARE(text(ui, "contactNameText"), QStringLiteral("Ana Maria"));
        QCOMPARE(service->requests("PATCH", "/api/personal-contacts/5").size(), 1);
        QVERIFY(ui.verifyNoWarnings());
    }

    // Delete: accepted pops the page; refused keeps it with the error; both close the dialog.
    void deleteContact_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << 200;
        QTest::newRow("refused") << 500;
    }
    void deleteContact()
    {
        QFETCH(int, status);
        const QJsonObject body = status == 200 ? QJsonObject{} : QJsonObject{{"message", "Não foi possível apagar."}};
        service->on("DELETE", "/api/personal-contacts/5", ServiceDouble::Reply::json(status, body));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(5, "Ana", "912345678", false)}));
        UiRig ui;
        QVERIFY(showDetail(ui, f, 5));
        // Two pages: the empty first page and the detail. An accepted delete must bring this down
        // to 1, a refused one must leave it.
        QCOMPARE(ui.root()->property("depth").toInt(), 2);
        QVERIFY(ui.click("contactDelete"));
        QVERIFY(ui.waitFor([&] { return ui.isShown("contactDeleteConfirm"); }));
        QCOMPARE(text(ui, "contactDeleteTitle"), QStringLiteral("Apagar Ana?"));
        QVERIFY(ui.click("contactDeleteConfirm"));
        QVERIFY(service->waitForRequests(1));
        const QList<ServiceDouble::Request> sent = service->requests("DELETE", "/api/personal-contacts/5");
        QCOMPARE(sent.size(), 1);
        // The tenant travels in the query here, whereas create and edit send it in the body.
        QCOMPARE(sent.first().target, QByteArray("/api/personal-contacts/5?tenant=acme"));
        if (status == 200) {
            QVERIFY(ui.waitFor([&] { return ui.root()->property("depth").toInt() == 1; }));
            QVERIFY(f.store().contacts().empty());
        } else {
            QVERIFY(ui.waitFor([&] { return ui.isShown("contactError"); }));
            QCOMPARE(ui.root()->property("depth").toInt(), 2);
            // The dialog object still exists after a refusal, so its visible property is checked
            // and not its absence. With the deleting flag reset as well, the user can try again.
            QVERIFY(!ui.find("contactDeleteDialog")->property("visible").toBool());
            QVERIFY(!detail(ui)->property("deleting").toBool());
            // The contact stays in the store after a refusal, so the page still has something to
            // show.
            QCOMPARE(names(f.store().contacts()), QStringList{"Ana"});
            QVERIFY(!text(ui, "errorBannerText").isEmpty());
        }
        QVERIFY(ui.verifyNoWarnings());
    }

    // Service text is plain: a long name wraps in the header and elides in the dialog title;
    // markup shows as typed.
    void longName()
    {
        // Long enough to need more than one line in the header, and with tags that would vanish
        // from the display if it were read as rich text.
        const QString name = QStringLiteral("<b>Ana</b> Maria de Lurdes Fonseca Albuquerque Vasconcelos e Sampaio Correia");
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(5, name, "912345678", false)}));
        UiRig ui;
        QVERIFY(showDetail(ui, f, 5));
        QQuickItem *header = ui.item("contactNameText");
        QCOMPARE(header->property("text").toString(), name);
        QVERIFY(header->property("lineCount").toInt() > 1);
        QVERIFY(header->width() <= ui.window()->width());
        QVERIFY(ui.click("contactDelete"));
        QVERIFY(ui.waitFor([&] { return ui.isShown("contactDeleteConfirm"); }));
        QCOMPARE(text(ui, "contactDeleteTitle"), "Apagar " + name + "?");
        // Eliding affects only what is drawn. The text property still holds the full name, which
        // is why the comparison above succeeds although the title is cut on screen.
        QVERIFY(ui.item("contactDeleteTitle")->property("truncated").toBool());
        QVERIFY(ui.verifyNoWarnings());
    }

    // "Cancelar" in the confirmation sends nothing.
    void deleteCancelled()
    {
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(5, "Ana", "912345678", false)}));
        UiRig ui;
        QVERIFY(showDetail(ui, f, 5));
        QVERIFY(ui.click("contactDelete"));
        QVERIFY(ui.waitFor([&] { return ui.isShown("contactDeleteCancel"); }));
        QVERIFY(ui.click("contactDeleteCancel"));
        // The flag is set while the question is open, so its reset shows that the dialog was
        // really dismissed before the requests are checked.
        QVERIFY(ui.waitFor([&] { return !detail(ui)->property("deleting").toBool(); }));
        ui.settle(200);
        QVERIFY(service->requests().isEmpty());
        QCOMPARE(ui.root()->property("depth").toInt(), 2);
        QVERIFY(ui.verifyNoWarnings());
    }

    // A delete for an id that is gone resolves false and sends nothing.
    void deleteMissingId()
    {
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(5, "Ana", "912345678", false)}));
        UiRig ui;
        // The result starts as "pending", so that a promise that has not settled differs from one
        // that resolved to false. A rejected promise would leave it at "pending" as well and fail
        // the wait below. The store knows only id 5, and the harness asks for 77.
        QVERIFY(ui.loadText(R"(
import QtQuick
import Velmora.Ui
Item {
    id: harness
    required property AppStore store
    property var phone
    property var result: "pending"
    Component.onCompleted: harness.store.startDeleteContact(77).then(r => harness.result = r)
}
)", f.properties()));
        QVERIFY(ui.waitFor([&] { return ui.root()->property("result") != QVariant(QStringLiteral("pending")); }));
        QCOMPARE(ui.root()->property("result"), QVariant(false));
        ui.settle(100);
        QVERIFY(service->requests().isEmpty());
        QVERIFY(ui.verifyNoWarnings());
    }

    // An id missing from the list, or removed by a refresh, shows "Contacto indisponível"; the
    // page stays.
    void unavailable()
    {
        // The refreshed list is empty, so the contact with id 5 disappears while its page is open.
        service->on("GET", "/api/personal-contacts", ServiceDouble::Reply::json(200, QJsonObject{{"contacts", QJsonArray()}}));
        AppStoreFixture f(options());
        f.signIn(test::makeSession("s-1", "access-1", "refresh-1"));
        f.apply(signedIn(QJsonArray{contactJson(5, "Ana", "912345678", false)}));
        UiRig ui;
        QVERIFY(showDetail(ui, f, 5));
        QVERIFY(!ui.isShown("contactUnavailable"));
        QVERIFY(ui.isShown("contactDial"));
        // Called by name on the store, just as QML would start a refresh.
        QVERIFY(QMetaObject::invokeMethod(&f.store(), "startRefresh"));
        QVERIFY(ui.waitFor([&] { return ui.isShown("contactUnavailable"); }, 8000));
        QCOMPARE(ui.item("contactUnavailable")->property("title").toString(), QStringLiteral("Contacto indisponível"));
        QVERIFY(!ui.isShown("contactDial"));
        QCOMPARE(text(ui, "navigationTitle"), QStringLiteral("Contacto"));
        // The page is not popped when its contact goes away; the user leaves it in the usual way.
        QCOMPARE(ui.root()->property("depth").toInt(), 2);
        // Only the contacts list has a registered reply, so warnings from the refresh are
        // discarded. The final check covers just the second part.
        ui.clearWarnings();
        // Loads the page anew for an id that was not in the list at any time, so the notice must
        // be there from the start and not only after a change.
        QVERIFY(showDetail(ui, f, 77));
        QVERIFY(ui.isShown("contactUnavailable"));
        QVERIFY(ui.verifyNoWarnings());
    }
};

// Written out instead of using QTEST_MAIN because the namespace has to be entered before the
// application object exists. On Linux a thread that changes its network namespace does not take
// the already running threads along, while threads started later inherit it.
int main(int argc, char **argv)
{
    QString reason;
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        // A failure to enter the namespace ends the run with an error and not as a skipped test,
        // so a missing setup cannot be mistaken for a pass.
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TstUiContactScreens tc;
    // Tells Qt Test where this source lies, as QTEST_MAIN would. The number of failed tests
    // becomes the exit code, so 0 means that none failed.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_contact_screens.moc"

// The dial tab: empty, composing, busy with a dial, offline here, no usable extension, a phone
// error with its reconnect, two extensions to switch between, and full lists.
#include "screen_registry.h"

#include <QQuickItem>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;

// User 7 of "acme" signed in, registered as extension 201 (the context comes before the own
// extension, which takes its tenant), with `extra` fields and `extensions` in the context; a
// phone error sets the registration "error" (the registration named here is applied after it).
QByteArray signedIn(const char *extra = "", const char *extensions = "[]", const char *registration = "registered")
{
    return QByteArray(R"({"phase": "signedIn", "registration": ")") + registration +
           R"(", "context": {"user": {"id": 7, "name": "Ana Lima", "email": "ana@acme.test", "role": "agent", )"
           R"("tenant": {"id": 1, "name": "Acme", "slug": "acme"}, "extensions": )" +
           extensions + R"(}, "device": {"id": "d-1"}}, "origin": "201")" + extra + "}";
}

const char *twoExtensions = R"([{"id": "e1", "database_id": 11, "kind": "mobile", "number": "201"},
                                {"id": "e2", "database_id": 12, "kind": "mobile", "number": "202"}])";

const char *lists = R"(, "history": [
    {"id": "h1", "whenIso": "2026-12-31T10:00:00Z", "direction": "out", "number": "+351912000111", "outcome": "answered"},
    {"id": "h2", "whenIso": "2026-12-31T09:00:00Z", "direction": "missed", "number": "", "outcome": "missed"},
    {"id": "h3", "whenIso": "2026-12-31T08:00:00Z", "direction": "in", "number": "300", "outcome": "busy"},
    {"id": "h4", "whenIso": "2026-12-31T07:00:00Z", "direction": "in", "number": "301", "outcome": "answered"}],
  "directory": [{"id": 9, "name": "Rui Sá", "extensions": [{"number": "300"}], "presence": {"effectiveState": "disponivel"}}],
  "contacts": [{"id": 1, "name": "Marta Costa", "number": "912000111", "favorite": true},
               {"id": 2, "name": "Joana Ferreira com um nome muito comprido para caber", "number": "913", "favorite": true},
               {"id": 3, "name": "Zé", "number": "914", "favorite": true}])";

// A number composed in the focused field.
void compose(Stage &stage)
{
    stage.rig.root()->setProperty("digits", QStringLiteral("912345678"));
    if (QQuickItem *field = stage.rig.item(QStringLiteral("dialNumber")))
        field->forceActiveFocus();
}

// A dial under way: the driver holds the start, so the phone stays busy.
void dialling(Stage &stage)
{
    stage.fixture.driver().holdStarts(true);
    stage.rig.root()->setProperty("digits", QStringLiteral("912345678"));
    stage.rig.click(QStringLiteral("dialCall"));
    stage.rig.waitFor([&] { return stage.fixture.phone().busy(); });
}

const ScreenRegistration dial(
    Screen(QStringLiteral("MacDialView"))
        .size(QSize(721, 680))
        .state(QStringLiteral("empty"), signedIn().constData())
        .state(QStringLiteral("composing"), signedIn().constData(), compose)
        .state(QStringLiteral("busy"), signedIn().constData(), dialling)
        .state(QStringLiteral("offline"), signedIn(R"(, "locallyOffline": true)").constData())
        .state(QStringLiteral("extensionUnavailable"), signedIn(R"(, "desktopExtensionUnavailable": true)").constData())
        .state(QStringLiteral("errorReconnect"),
               signedIn(R"(, "phoneError": "Não foi possível registar o telefone na central.")", "[]", "error").constData())
        .state(QStringLiteral("twoExtensions"), signedIn("", twoExtensions).constData())
        .state(QStringLiteral("fullLists"), signedIn(lists, twoExtensions).constData(), compose));

}  // namespace

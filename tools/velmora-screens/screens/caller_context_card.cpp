// The caller context card: a long note and a description, collapsed and expanded, and a
// description alone.
#include "screen_registry.h"

#include "store/app_store_probe.h"

#include "api/models/caller_context.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;
using velmora::test::AppStoreFixture;

// Several sentences long, like the description below, so that collapsing and expanding has
// something to hide and show.
const QString longNote = QString::fromUtf8(
    "Ligou a pedir a segunda via da fatura de novembro e a confirmar a morada de envio. Ficou de "
    "enviar o comprovativo do pagamento por email até sexta-feira; se não chegar, voltar a ligar e "
    "propor o débito direto. Prefere ser contactado de manhã.");
const QString longDescription = QString::fromUtf8(
    "Cliente empresarial desde 2019, com três linhas e um contrato de manutenção anual. Contactos "
    "frequentes sobre faturação; satisfação alta com o suporte técnico. Renovação prevista para "
    "março, com interesse em alargar o serviço a mais duas lojas.");

void fileContext(AppStoreFixture &fixture, const QJsonArray &notes, const QString &description)
{
    // Goes through fromJson(), so the card gets a context parsed from JSON rather than one filled
    // in field by field. The status is "ready" in each state.
    const QJsonObject context{{"number", "912345678"},
                              {"recentNotes", notes},
                              {"profile", QJsonObject{{"description", description}, {"status", "ready"}}}};
    // The key c1 needs no call in the store: it just has to be the key that the card's properties
    // read back.
    velmora::store::AppStoreProbe::setCallContexts(
        fixture.store(), {{QStringLiteral("c1"), velmora::api::NumberCallContext::fromJson(context)}});
}

QJsonArray oneNote()
{
    // The author, Ana Lima, and the call's user, Rui, differ on purpose of the picture: if the
    // card took one for the other, it would show. The note is dated 15:20, eighteen minutes after
    // its call began at 15:02.
    return {QJsonObject{{"id", 1},
                        {"note", longNote},
                        {"createdAtIso", "2026-12-30T15:20:00Z"},
                        {"author", QJsonObject{{"id", 7}, {"name", "Ana Lima"}}},
                        {"call", QJsonObject{{"callId", "k1"},
                                             {"startedAtIso", "2026-12-30T15:02:00Z"},
                                             {"direction", "in"},
                                             {"outcomeLabel", "Atendida"},
                                             {"originUserName", "Rui"}}}}};
}

// "collapsed" and "expanded" file the same data, and the click on the toggle is the whole
// difference. "descriptionOnly" passes an empty array, so the context has a description and no
// notes.
const ScreenRegistration card(
    Screen(QStringLiteral("CallerContextCard"))
        .size(QSize(460, 520))
        .properties([](AppStoreFixture &fixture) {
            // Reads the context back from the store's own property, so the state's fileContext()
            // must have run by then. If c1 were not filed, value() would give an invalid variant
            // and the card would have no context.
            return QVariantMap{{QStringLiteral("context"),
                                fixture.store().property("callContexts").toMap().value(QStringLiteral("c1"))}};
        })
        .state(QStringLiteral("collapsed"), [](AppStoreFixture &fixture) { fileContext(fixture, oneNote(), longDescription); })
        .state(
            QStringLiteral("expanded"), [](AppStoreFixture &fixture) { fileContext(fixture, oneNote(), longDescription); },
            [](Stage &stage) { stage.rig.click(QStringLiteral("callerContextToggle")); })
        .state(QStringLiteral("descriptionOnly"),
               [](AppStoreFixture &fixture) { fileContext(fixture, QJsonArray(), QStringLiteral("Cliente desde 2019.")); }));

}  // namespace

// The internal transfer directory sheet: loading, listed, no match, a failed load and a refusal
// of the phone. The store has no tenant here, so the sheet's own load changes nothing.
#include "screen_registry.h"

#include "api/models/directory.h"
#include "api/models/sip_credentials.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;
using velmora::screens::Stage;
using velmora::test::AppStoreFixture;

// The phone as extension 201 of "acme" with the tenant's other extensions as its targets.
void listTargets(AppStoreFixture &fixture)
{
    fixture.apply(R"({"phase": "signedIn"})");
    velmora::api::SIPCredentials credentials;
    credentials.number = QStringLiteral("201");
    credentials.tenant = QStringLiteral("acme");
    // The result is bound to a name nothing reads, so a configuration the phone turned down would
    // not stop the state here; it would show up only in the picture.
    [[maybe_unused]] const auto configured = fixture.phone().configure(credentials);
    // The names are UTF-8 bytes and one holds a non-ASCII letter, which is why they go through
    // QString::fromUtf8 below. Extension 201, the phone's own, is left out of the list.
    const QList<QPair<const char *, const char *>> people{{"Ana Lima", "202"},   {"Bruno Costa", "203"},
                                                          {"Carla Sousa", "210"}, {"João Matos", "214"},
                                                          {"Marta Reis", "220"},  {"Rui Alves", "230"}};
    std::vector<velmora::api::DirectoryUser> users;
    // Ids follow the list order, from 10 for extension 202 to 15 for extension 230.
    qint64 id = 10;
    for (const auto &[name, number] : people) {
        users.push_back(velmora::api::DirectoryUser::fromJson(
            QJsonObject{{"id", id++},
                        {"name", QString::fromUtf8(name)},
                        {"extensions", QJsonArray{QJsonObject{{"number", number}}}},
                        {"presence", QJsonObject{{"effectiveState", "disponivel"}}}}));
    }
    // The tenant is the same "acme" the credentials above carry; change both together.
    fixture.phone().updateTransferTargets(users, QStringLiteral("acme"));
}

// The noMatch state searches for "zé", which occurs in none of the six names; a new person whose
// name contains it would spoil that state.
const ScreenRegistration sheet(
    Screen(QStringLiteral("InternalTransferDirectoryView"))
        .size(QSize(560, 540))
        .state(QStringLiteral("loading"), R"({"phase": "signedIn", "transferLoading": true})")
        .state(QStringLiteral("listed"), listTargets)
        .state(QStringLiteral("noMatch"), listTargets,
               [](Stage &stage) { stage.rig.type(QStringLiteral("transferSearch"), QStringLiteral("zé")); })
        .state(QStringLiteral("loadFailed"),
               R"({"phase": "signedIn", "transferDirectoryError": "O serviço não está disponível (503). Tenta novamente."})")
        .state(
            QStringLiteral("phoneRefusal"),
            [](AppStoreFixture &fixture) {
                // The list comes first because listTargets also applies the signed-in phase; the
                // error is then applied on top, so the refusal is shown over a filled directory.
                listTargets(fixture);
                fixture.apply(R"({"phoneError": "Atende a chamada antes de transferir."})");
            }));

}  // namespace

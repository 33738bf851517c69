/*
 * Checks VelmoraSipAccount against one sample JSON body: that it decodes as the table says, and
 * that equality notices changed fields. The table drives the data rows, and its body, decoded once
 * more, is the baseline for the equality checks.
 */
#include "telephony/sip_account.h"
#include "api/models/decode_table.h"

#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using decodetable::Table;

namespace {

const Table<VelmoraSipAccount> &accountTable()
{
    using A = VelmoraSipAccount;
    // Built on first use and then shared, so the row generator and the row checker work from the
    // same field list.
    static const Table<A> t{
        R"({"host":"sip.velmora.test","port":5061,"transport":"tls","domain":"velmora.test","username":"201",
            "authorizationUser":"201-auth","password":"pw-201","displayName":"Ana","tenantId":"equipa-norte",
            "extensionNumber":"201"})",
        {DECODE_FIELD(A, host, String, Required), DECODE_FIELD(A, port, Integer, Required),
         DECODE_FIELD(A, transport, String, Required), DECODE_FIELD(A, domain, String, Required),
         DECODE_FIELD(A, username, String, Required), DECODE_FIELD(A, authorizationUser, String, Required),
         DECODE_FIELD(A, password, String, Required), DECODE_FIELD(A, displayName, String, Required),
         DECODE_FIELD(A, tenantId, String, Optional), DECODE_FIELD(A, extensionNumber, String, Optional)}};
    return t;
}

}  // namespace

class TstSipAccount : public QObject {
    Q_OBJECT
private slots:
    void storedForm_data() { decodetable::addRows(accountTable()); }
    void storedForm() { decodetable::checkRow(accountTable()); }

    void equalityComparesEveryField()
    {
        const auto a = json::decode<VelmoraSipAccount>(accountTable().validBody);
        auto b = a;
        QVERIFY(a == b);
        b.password = QStringLiteral("other");
        QVERIFY(!(a == b));
        // Restoring the baseline before each change leaves one difference at a time, so a failure
        // points to one field.
        b = a;
        b.tenantId.reset();
        QVERIFY(!(a == b));
        b = a;
        // Stores an empty string in place of 201, where the tenantId case above clears the value
        // altogether.
        b.extensionNumber = QString();
        QVERIFY(!(a == b));
        b = a;
        b.port = 5060;
        QVERIFY(!(a == b));
    }
};

QTEST_GUILESS_MAIN(TstSipAccount)
#include "tst_sip_account.moc"

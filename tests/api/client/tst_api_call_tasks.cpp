// The call-task requests against the service double: the desk list and its fallback after 422,
// claim, complete with its checks, and create.
#include "client_rig.h"

using namespace velmora;
using namespace velmora::api;
using namespace velmora::test;

namespace {

// The list (GET) and create (POST) share this path, so replies are registered by method as well as
// path.
const QByteArray tasksPath = "/api/call-tasks";
const QByteArray refreshPath = "/api/mobile/v1/auth/refresh";
// A completion refused locally must carry this exact text, both in the error value and in its
// localised description.
const QString unavailableText = QStringLiteral("Esta ação já não está disponível.");

// Builds a task that decodes without error. The malformed rows start from it and spoil a single
// key, so the failure they see can only come from that key.
QJsonObject taskJson(qint64 id, const QString &type = QStringLiteral("general"),
                     const QString &status = QStringLiteral("claimed"))
{
    return QJsonObject{{"id", id},         {"type", type},          {"status", status},
                       {"canClaim", false}, {"canComplete", true}, {"canArchive", true}};
}

// The default meta decodes to Counts{1, 0}. A caller can pass an empty object for a meta without
// counts, or Undefined for a body with no meta key.
QJsonObject deskBody(const QJsonArray &tasks, const QJsonValue &meta = QJsonObject{
                                                  {"counts", QJsonObject{{"mine", 1}, {"available", 0}}}})
{
    QJsonObject body{{"tasks", tasks}};
    // Undefined and an empty object must stay apart: without the key the client reports
    // invalidResponse, with an empty object it succeeds and has no counts.
    if (!meta.isUndefined())
        body.insert("meta", meta);
    return body;
}

// Keeps the order of the answer, so comparing with {3, 4} checks the order of the tasks as well as
// their presence.
std::vector<qint64> idsOf(const MacDeskResponse &desk)
{
    std::vector<qint64> ids;
    for (const MacDeskItem &t : desk.tasks)
        ids.push_back(t.id);
    return ids;
}

// Joins method and full target, query included, for example "GET /api/call-tasks?limit=50...".
// Comparing the whole list then checks the number of requests, their order and their exact
// encoding in one step.
QList<QByteArray> targetsOf(const QList<ServiceDouble::Request> &requests)
{
    QList<QByteArray> targets;
    for (const ServiceDouble::Request &r : requests)
        targets.append(r.method + ' ' + r.target);
    return targets;
}

// Builds the task a caller would pass to completeCallTask. Only the fields the completion tests
// vary are parameters; canClaim keeps its default.
MacDeskItem item(const QString &type, const QString &status, bool canComplete, bool canArchive)
{
    MacDeskItem t;
    // Must agree with the 5 in the "/api/call-tasks/5/complete" path the tests register, because
    // the client builds the path from the task's id.
    t.id = 5;
    t.type = type;
    t.status = status;
    t.canComplete = canComplete;
    t.canArchive = canArchive;
    return t;
}

// The client takes the text of APIError::http from the "message" key, so a row can expect the same
// status and text it put in here.
ServiceDouble::Reply failing(int status, const char *message)
{
    return ServiceDouble::Reply::json(status, QJsonObject{{"message", message}});
}

}  // namespace

// Lets a MacDeskItem be a test data column. The macro specialises a Qt template, so it has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(MacDeskItem)

class TstApiCallTasks : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<ClientRig> rig;

private slots:
    // Qt Test runs this before each data row, so the recorded requests and the session start
    // afresh every time. The token access-1 is what the first request of a test carries.
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        rig = std::make_unique<ClientRig>();
        rig->signedIn(makeSession("sess-1", "access-1", "refresh-1"));
    }

    // The client goes first, while the service it talks to still exists.
    void cleanup()
    {
        rig.reset();
        service.reset();
    }

    // The rows vary one input at a time. Page size and status are fixed by the client; the flag
    // becomes 0 or 1, and "loja norte+1" becomes "loja%20norte%2B1", since a bare plus could be
    // read as a space.
    void listAsksForOnePage_data()
    {
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("summary");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("first page, no summary")
            << "acme" << 0 << false << QByteArray("/api/call-tasks?limit=50&offset=0&status=desk&summary=0&tenantId=acme");
        QTest::newRow("first page, summary")
            << "acme" << 0 << true << QByteArray("/api/call-tasks?limit=50&offset=0&status=desk&summary=1&tenantId=acme");
        QTest::newRow("later page, tenant encoded")
            << "loja norte+1" << 50 << false
            << QByteArray("/api/call-tasks?limit=50&offset=50&status=desk&summary=0&tenantId=loja%20norte%2B1");
    }

    void listAsksForOnePage()
    {
        QFETCH(QString, tenant);
        QFETCH(int, offset);
        QFETCH(bool, summary);
        QFETCH(QByteArray, target);
        service->on("GET", tasksPath, ServiceDouble::Reply::json(200, deskBody({taskJson(3), taskJson(4)})));

        const Outcome<MacDeskResponse> outcome = run(rig->api->callTasks(tenant, offset, summary));

        QVERIFY2(outcome.value, describe(outcome.failure));
        QCOMPARE(idsOf(*outcome.value), std::vector<qint64>({3, 4}));
        // The counts come from the default meta of deskBody: mine 1, available 0.
        QCOMPARE(outcome.value->meta.counts, std::optional(MacDeskResponse::Counts{1, 0}));
        const QList<ServiceDouble::Request> sent = service->requests();
        QCOMPARE(targetsOf(sent), QList<QByteArray>({"GET " + target}));
        QVERIFY(sent.front().body.isEmpty());
        QCOMPARE(sent.front().header("Authorization"), QByteArray("Bearer access-1"));
    }

    // The rows differ in the answer to the second request. An empty error means the fallback's
    // tasks are returned; otherwise the caller gets the fallback's own error, not the first 422.
    void listFallsBackToTheActiveListAfter422_data()
    {
        QTest::addColumn<ServiceDouble::Reply>("fallback");
        QTest::addColumn<std::optional<APIError>>("error");
        QTest::newRow("answer returned") << ServiceDouble::Reply::json(200, deskBody({taskJson(9)}))
                                         << std::optional<APIError>();
        QTest::newRow("its failure returned") << failing(500, "Falha interna.")
                                              << std::optional(APIError::http(500, "Falha interna."));
        QTest::newRow("a second 422 is not retried") << failing(422, "Também não.")
                                                     << std::optional(APIError::http(422, "Também não."));
    }

    void listFallsBackToTheActiveListAfter422()
    {
        QFETCH(ServiceDouble::Reply, fallback);
        QFETCH(std::optional<APIError>, error);
        // The single-use reply answers the first GET and the standing one answers what follows.
        // Both requests have the same path, so only this sequence tells them apart.
        service->once("GET", tasksPath, failing(422, "Estado desconhecido."));
        service->on("GET", tasksPath, fallback);

        const Outcome<MacDeskResponse> outcome = run(rig->api->callTasks("acme", 0, true));

        // In the third row the two 422 replies have different texts. Expecting "Também não."
        // proves that the error comes from the second request.
        if (error) {
            QCOMPARE(apiErrorIn(outcome.failure), error);
        } else {
            QVERIFY2(outcome.value, describe(outcome.failure));
            QCOMPARE(idsOf(*outcome.value), std::vector<qint64>({9}));
        }
        // The fallback is a different query, not a repeat: status becomes active, the limit rises
        // from 50 to 200, and offset and summary are left out. Two entries in every row also show
        // that no third request follows.
        QCOMPARE(targetsOf(service->requests()),
                 QList<QByteArray>({"GET /api/call-tasks?limit=50&offset=0&status=desk&summary=1&tenantId=acme",
                                    "GET /api/call-tasks?limit=200&status=active&tenantId=acme"}));
    }

    // Covers the failures that must not start the fallback: a 422 on a later page, another status
    // on the first page, and a 200 whose body can't be decoded.
    void listFailuresOtherwiseReachTheCaller_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<ServiceDouble::Reply>("reply");
        QTest::addColumn<APIError>("error");
        // At offset 50 the caller already holds a page of the desk list, and the active list has
        // no offset to continue from, so the 422 is passed on.
        QTest::newRow("422 at offset 50") << 50 << failing(422, "Estado desconhecido.")
                                          << APIError::http(422, "Estado desconhecido.");
        QTest::newRow("500 at offset 0") << 0 << failing(500, "Falha interna.") << APIError::http(500, "Falha interna.");
        // With no body to take a message from, the client makes its own text and puts the status
        // in it.
        QTest::newRow("422 without a message")
            << 50 << ServiceDouble::Reply::raw(422)
            << APIError::http(422, "O serviço não está disponível (422). Tenta novamente.");
        QTest::newRow("no meta") << 0 << ServiceDouble::Reply::json(200, deskBody({taskJson(3)}, QJsonValue::Undefined))
                                 << APIError::invalidResponse();
        // A null flag counts as malformed, not as false. The first task is valid, yet the whole
        // list fails: a bad task is not skipped.
        QJsonObject nullArchive = taskJson(4);
        nullArchive.insert("canArchive", QJsonValue::Null);
        QTest::newRow("one task with a null canArchive")
            << 0 << ServiceDouble::Reply::json(200, deskBody({taskJson(3), nullArchive})) << APIError::invalidResponse();
        // The same rule for a missing key, this time with the bad task in front, so its position
        // makes no difference.
        QJsonObject noArchive = taskJson(4);
        noArchive.remove("canArchive");
        QTest::newRow("one task without canArchive")
            << 0 << ServiceDouble::Reply::json(200, deskBody({noArchive, taskJson(3)})) << APIError::invalidResponse();
    }

    void listFailuresOtherwiseReachTheCaller()
    {
        QFETCH(int, offset);
        QFETCH(ServiceDouble::Reply, reply);
        QFETCH(APIError, error);
        service->on("GET", tasksPath, reply);

        const std::exception_ptr failure = failureOf(rig->api->callTasks("acme", offset, false));

        QCOMPARE(apiErrorIn(failure), std::optional(error));
        // One request shows that neither the fallback nor a retry ran, which the error alone would
        // not prove.
        QCOMPARE(service->requests().size(), 1);
    }

    // An empty desk is a valid answer, and meta may lack counts as long as meta itself is there.
    // The missing counts stay unset and do not turn into zeros.
    void listWithEmptyMetaHasNoCounts()
    {
        service->on("GET", tasksPath, ServiceDouble::Reply::json(200, deskBody({}, QJsonObject{})));

        const Outcome<MacDeskResponse> outcome = run(rig->api->callTasks("acme", 0, false));

        QVERIFY2(outcome.value, describe(outcome.failure));
        QVERIFY(outcome.value->tasks.empty());
        QVERIFY(!outcome.value->meta.counts);
    }

    // The session is checked before anything is sent. The empty request list also shows that
    // clearing the session makes no call of its own.
    void listWithoutSessionSendsNothing()
    {
        rig->api->clearSession();

        const std::exception_ptr failure = failureOf(rig->api->callTasks("acme", 0, false));

        QCOMPARE(apiErrorIn(failure), std::optional(APIError::unauthorized()));
        QVERIFY(service->requests().isEmpty());
    }

    void claimReturnsTheClaimedTask()
    {
        QJsonObject claimed = taskJson(7, "agent_callback");
        // taskJson has no claimedBy, so the key is added here to check that the actor's id is
        // decoded.
        claimed.insert("claimedBy", QJsonObject{{"id", 42}});
        service->on("POST", "/api/call-tasks/7/claim", ServiceDouble::Reply::json(200, QJsonObject{{"task", claimed}}));

        const Outcome<MacDeskItem> outcome = run(rig->api->claimCallTask(7));

        QVERIFY2(outcome.value, describe(outcome.failure));
        QCOMPARE(outcome.value->id, 7);
        QCOMPARE(outcome.value->claimedBy, std::optional(MacDeskItem::Actor{42}));
        const QList<ServiceDouble::Request> sent = service->requests();
        QCOMPARE(targetsOf(sent), QList<QByteArray>({"POST /api/call-tasks/7/claim"}));
        // The claim has no parameters but still posts an empty JSON object, not an empty body.
        QCOMPARE(sent.front().body, QByteArray("{}"));
    }

    // The reply is well formed and has status 200, but holds task 8 where 7 was claimed. The
    // client compares the ids, so a caller never takes another task for the one it asked for.
    void claimAnsweredWithAnotherTaskIsInvalid()
    {
        service->on("POST", "/api/call-tasks/7/claim", ServiceDouble::Reply::json(200, QJsonObject{{"task", taskJson(8)}}));

        const std::exception_ptr failure = failureOf(rig->api->claimCallTask(7));

        QCOMPARE(apiErrorIn(failure), std::optional(APIError::invalidResponse()));
        QCOMPARE(service->requests().size(), 1);
    }

    // Each row breaks one condition. Archiving needs canArchive; finishing needs a claimed task
    // with canComplete, and an agent_callback can't be finished this way even when both hold.
    void completeRefusesWithoutARequest_data()
    {
        QTest::addColumn<MacDeskItem>("task");
        QTest::addColumn<bool>("archive");
        QTest::newRow("claimed agent_callback, not archiving") << item("agent_callback", "claimed", true, true) << false;
        QTest::newRow("archive without canArchive") << item("general", "claimed", true, false) << true;
        QTest::newRow("open general") << item("general", "open", true, true) << false;
        QTest::newRow("claimed general without canComplete") << item("general", "claimed", false, true) << false;
    }

    void completeRefusesWithoutARequest()
    {
        QFETCH(MacDeskItem, task);
        QFETCH(bool, archive);
        // The service would accept the completion, so a failure here can only come from the
        // client's own check of the task.
        service->on("POST", "/api/call-tasks/5/complete", ServiceDouble::Reply::json(200, {{"task", taskJson(5)}}));

        const std::exception_ptr failure = failureOf(rig->api->completeCallTask(task, archive, "nota"));

        QCOMPARE(apiErrorIn(failure), std::optional(APIError::message(unavailableText)));
        QCOMPARE(apiErrorIn(failure)->localizedDescription(), unavailableText);
        QVERIFY(service->requests().isEmpty());
    }

    // Each row leaves off the flag its action does not need: done works without canArchive, and
    // archiving works without canComplete and on a task nobody has claimed. A null description is
    // sent as an empty string, so the key is present in both cases.
    void completeSendsTheResolution_data()
    {
        QTest::addColumn<MacDeskItem>("task");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("claimed general, done")
            << item("general", "claimed", true, false) << false << QString()
            << QJsonObject{{"resolution", "done"}, {"description", ""}};
        QTest::newRow("archive whatever the type and status")
            << item("callback_request", "open", false, true) << true << QStringLiteral("Cliente não atende")
            << QJsonObject{{"resolution", "archived"}, {"description", "Cliente não atende"}};
    }

    void completeSendsTheResolution()
    {
        QFETCH(MacDeskItem, task);
        QFETCH(bool, archive);
        QFETCH(QString, description);
        QFETCH(QJsonObject, body);
        service->on("POST", "/api/call-tasks/5/complete", ServiceDouble::Reply::json(200, {{"task", taskJson(5)}}));

        const std::exception_ptr failure = failureOf(rig->api->completeCallTask(task, archive, description));

        QVERIFY2(!failure, describe(failure));
        const QList<ServiceDouble::Request> sent = service->requests();
        QCOMPARE(targetsOf(sent), QList<QByteArray>({"POST /api/call-tasks/5/complete"}));
        // Compares parsed objects, so the order of the keys in the body does not matter.
        QCOMPARE(sent.front().json(), body);
    }

    // The caller gets no task back from a completion, but the answer is decoded all the same: a
    // 200 without a task counts as a failure.
    void completeWithAnUndecodableAnswerFails()
    {
        service->on("POST", "/api/call-tasks/5/complete", ServiceDouble::Reply::json(200, {}));

        const std::exception_ptr failure = failureOf(rig->api->completeCallTask(item("general", "claimed", true, true), false, ""));

        QCOMPARE(apiErrorIn(failure), std::optional(APIError::invalidResponse()));
    }

    void createSendsSortedRecipients()
    {
        // The service answers create with 201 here and with 200 in the retry test; the client
        // accepts both.
        service->on("POST", tasksPath, ServiceDouble::Reply::json(201, QJsonObject{{"id", 77}}));

        // The recipients are given out of order on purpose: 42, 7, 19 must leave as 7, 19, 42.
        const Outcome<MobileAPI::Created> outcome =
            run(rig->api->createCallTask("acme", "Ligar ao fornecedor", "", {42, 7, 19}));

        QVERIFY2(outcome.value, describe(outcome.failure));
        QCOMPARE(outcome.value->id, 77);
        const QList<ServiceDouble::Request> sent = service->requests();
        QCOMPARE(targetsOf(sent), QList<QByteArray>({"POST /api/call-tasks"}));
        QCOMPARE(sent.front().json(), (QJsonObject{{"tenantId", "acme"},
                                                   {"title", "Ligar ao fornecedor"},
                                                   {"description", ""},
                                                   {"recipientIds", QJsonArray{7, 19, 42}}}));
        // The parsed comparison covers the values; this one pins the bytes sent, with the ids as
        // plain integers and no spaces.
        QVERIFY2(sent.front().body.contains("\"recipientIds\":[7,19,42]"), sent.front().body);
    }

    // The first POST is refused, the refresh yields access-2, and the second POST succeeds. A
    // create goes through the same renewal as other requests.
    void createRetriesOnceAfter401()
    {
        service->once("POST", tasksPath, failing(401, "Token expirado."));
        service->on("POST", tasksPath, ServiceDouble::Reply::json(200, QJsonObject{{"id", 78}}));
        service->on("POST", refreshPath, ServiceDouble::Reply::json(200, authBody("sess-1", "access-2", "refresh-2")));

        const Outcome<MobileAPI::Created> outcome = run(rig->api->createCallTask("acme", "Rever", "Notas", {42}));

        QVERIFY2(outcome.value, describe(outcome.failure));
        QCOMPARE(outcome.value->id, 78);
        QCOMPARE(service->requests("POST", refreshPath).size(), 1);
        const QList<ServiceDouble::Request> posts = service->requests("POST", tasksPath);
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts.at(0).header("Authorization"), QByteArray("Bearer access-1"));
        QCOMPARE(posts.at(1).header("Authorization"), QByteArray("Bearer access-2"));
        // The retry must repeat the body unchanged, or the task created could differ from the one
        // asked for.
        QCOMPARE(posts.at(0).body, posts.at(1).body);
    }

    // The number picks the call made in the test body: 0 claims, 1 completes, and anything else
    // creates. Each path must match the call its number selects.
    void serviceMessagesReachTheCaller_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("operation");
        QTest::newRow("claim") << QByteArray("/api/call-tasks/5/claim") << 0;
        QTest::newRow("complete") << QByteArray("/api/call-tasks/5/complete") << 1;
        QTest::newRow("create") << tasksPath << 2;
    }

    void serviceMessagesReachTheCaller()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, operation);
        service->on("POST", path, failing(409, "A tarefa já foi assumida."));

        std::exception_ptr failure;
        if (operation == 0)
            failure = failureOf(rig->api->claimCallTask(5));
        else if (operation == 1)
            failure = failureOf(rig->api->completeCallTask(item("general", "claimed", true, true), false, ""));
        else
            failure = failureOf(rig->api->createCallTask("acme", "Rever", "", {42}));

        // Status and text arrive unchanged, and the single request shows that a conflict is not
        // retried.
        QCOMPARE(apiErrorIn(failure), std::optional(APIError::http(409, "A tarefa já foi assumida.")));
        QCOMPARE(service->requests().size(), 1);
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstApiCallTasks)
#include "tst_api_call_tasks.moc"

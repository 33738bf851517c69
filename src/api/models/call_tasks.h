// The call-task desk's records: the task list, a claimed or completed task, a created task.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace velmora::api {

// One call task of the contact centre.
struct MacDeskItem {
    // Who holds the task (the claimant's user id).
    struct Actor {
        qint64 id = 0;

        static Actor fromJson(const QJsonObject &object);
        bool operator==(const Actor &) const = default;
    };
    // The queue responsible for the task.
    struct Queue {
        QString name;

        static Queue fromJson(const QJsonObject &object);
        bool operator==(const Queue &) const = default;
    };
    // The agent context of the task.
    struct Agent {
        std::optional<QString> summary;

        static Agent fromJson(const QJsonObject &object);
        bool operator==(const Agent &) const = default;
    };
    // A later call on the task.
    struct Activity {
        QString direction;
        std::optional<QString> outcome;
        std::optional<QString> startedAt;
        std::optional<QString> userName;

        static Activity fromJson(const QJsonObject &object);
        bool operator==(const Activity &) const = default;

        // "Saída" or "Entrada", "Em curso", "Atendida" or "Sem atendimento", the user's name and
        // the start time, those present joined by " · ".
        QString summary() const;
    };

    qint64 id = 0;
    QString type;
    QString status;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> phoneNumber;
    std::optional<QString> startedAt;
    std::optional<QString> createdAt;
    bool canClaim = false;
    bool canComplete = false;
    bool canArchive = false;
    std::optional<bool> callbackNumberVerified;
    std::optional<Actor> claimedBy;
    std::optional<Queue> responsibleQueue;
    std::optional<Agent> agentContext;
    std::optional<std::vector<Activity>> subsequentCalls;

    static MacDeskItem fromJson(const QJsonObject &object);
    bool operator==(const MacDeskItem &) const = default;

    // The title of a "general" task ("Tarefa" without one); for the other types a label of the
    // type, " · " and the number ("Número reservado" without one).
    QString displayTitle() const;
    // "Disponível" or "Minha", the queue's name and the start (else creation) time, those
    // present joined by " · ".
    QString statusLine() const;
    // The verified number the user may call back for this task, or nothing.
    std::optional<QString> callbackNumber() const;

    // The tasks `userId` holds, then those the user may claim, each group in input order; the
    // rest dropped.
    static std::vector<MacDeskItem> deskOrdered(const std::vector<MacDeskItem> &tasks, qint64 userId);
};

// The body of GET "/api/call-tasks".
struct MacDeskResponse {
    // How many tasks the user holds and may claim.
    struct Counts {
        qint64 mine = 0;
        qint64 available = 0;

        static Counts fromJson(const QJsonObject &object);
        bool operator==(const Counts &) const = default;
    };
    struct Meta {
        std::optional<Counts> counts;

        static Meta fromJson(const QJsonObject &object);
        bool operator==(const Meta &) const = default;
    };

    std::vector<MacDeskItem> tasks;
    Meta meta;

    static MacDeskResponse fromJson(const QJsonObject &object);
    bool operator==(const MacDeskResponse &) const = default;
};

// The body of POST "/api/call-tasks": the new task's id.
struct CallTaskCreated {
    qint64 id = 0;

    static CallTaskCreated fromJson(const QJsonObject &object);
    bool operator==(const CallTaskCreated &) const = default;
};

// The body of the claim and complete requests: the task after the operation.
struct CallTaskResult {
    MacDeskItem task;

    static CallTaskResult fromJson(const QJsonObject &object);
    bool operator==(const CallTaskResult &) const = default;
};

}  // namespace velmora::api

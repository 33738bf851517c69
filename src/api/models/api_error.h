// The error type of the service API client.
#pragma once

#include <QString>

#include <exception>
#include <string>

namespace velmora::api {

// A failure of the API client: thrown by every layer of it, compared by case and shown to the
// user through localizedDescription().
class APIError : public std::exception {
public:
    enum class Case {
        http,             // status, message
        message,          // text
        unauthorized,
        invalidResponse,
        staleSession,
    };

    // An answer outside 200...299 with the message the service gave (or the transport's fallback).
    static APIError http(int status, const QString &message);
    // A failure described by its own text.
    static APIError message(const QString &text);
    static APIError unauthorized();
    static APIError invalidResponse();
    static APIError staleSession();

    Case kind() const { return case_; }
    // The HTTP status of an `http` error; 0 for the other cases.
    int status() const { return status_; }
    // The payload text of `http` and `message`; empty for the other cases.
    const QString &text() const { return text_; }

    // The European Portuguese text shown to the user.
    QString localizedDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

    bool operator==(const APIError &other) const
    {
        return case_ == other.case_ && status_ == other.status_ && text_ == other.text_;
    }

private:
    APIError(Case kind, int status, const QString &text);

    Case case_;
    int status_ = 0;
    QString text_;
    std::string what_;
};

// Whether the failure is an APIError::http with this status.
bool isHTTPStatus(const std::exception_ptr &failure, int status);

}  // namespace velmora::api

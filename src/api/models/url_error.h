// Transport failures of URL requests, classified by the codes the rest of the program compares.
#pragma once

#include <QString>

#include <exception>
#include <string>

namespace velmora::api {

// A request that did not get an HTTP answer. The API client maps Qt's network errors onto these
// codes; diagnostics classify the error as a whole.
class URLError : public std::exception {
public:
    enum class Code : int {
        unknown = -1,
        cancelled = -999,
        timedOut = -1001,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        notConnectedToInternet = -1009,
        secureConnectionFailed = -1200,
    };

    explicit URLError(Code code);

    Code code() const { return code_; }
    int errorCode() const { return static_cast<int>(code_); }

    // A short English description of the failure.
    QString localizedDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

    bool operator==(const URLError &other) const { return code_ == other.code_; }

private:
    Code code_;
    std::string what_;
};

}  // namespace velmora::api

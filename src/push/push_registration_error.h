// Failures of push registration, with the texts the state store shows.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace velmora::push {

class VelmoraPushRegistrationError : public std::exception {
public:
    enum class Kind { missingPurposes, noToken, notAuthenticated };

    static VelmoraPushRegistrationError missingPurposes(QStringList purposes);
    static VelmoraPushRegistrationError noToken();
    static VelmoraPushRegistrationError notAuthenticated();

    Kind kind() const { return kind_; }
    // The purposes of missingPurposes, ascending.
    const QStringList &purposes() const { return purposes_; }

    QString localizedDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    VelmoraPushRegistrationError(Kind kind, QStringList purposes);

    Kind kind_;
    QStringList purposes_;
    std::string what_;
};

}  // namespace velmora::push

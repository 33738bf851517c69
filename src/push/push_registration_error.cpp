/*
 * Builds the push registration failures through three named factories and gives each its
 * Portuguese text.
 */
#include "push/push_registration_error.h"

namespace velmora::push {

// what_ is filled by calling localizedDescription(), which reads kind_ and purposes_; this works
// because those two are declared, and so initialised, ahead of what_. Reordering the members would
// break it.
VelmoraPushRegistrationError::VelmoraPushRegistrationError(Kind kind, QStringList purposes)
    : kind_(kind), purposes_(std::move(purposes)), what_(localizedDescription().toStdString())
{
}

VelmoraPushRegistrationError VelmoraPushRegistrationError::missingPurposes(QStringList purposes)
{
    return VelmoraPushRegistrationError(Kind::missingPurposes, std::move(purposes));
}

VelmoraPushRegistrationError VelmoraPushRegistrationError::noToken()
{
    return VelmoraPushRegistrationError(Kind::noToken, {});
}

VelmoraPushRegistrationError VelmoraPushRegistrationError::notAuthenticated()
{
    return VelmoraPushRegistrationError(Kind::notAuthenticated, {});
}

QString VelmoraPushRegistrationError::localizedDescription() const
{
    switch (kind_) {
    case Kind::missingPurposes:
        // With notifications and voip missing, the text ends in "obrigatórios: notifications,
        // voip."
        return QStringLiteral("Faltam tokens APNs obrigatórios: ") + purposes_.join(QStringLiteral(", ")) +
               QLatin1Char('.');
    case Kind::noToken:
        return QStringLiteral("Nenhum token APNs está disponível. Confirma as capacidades e o perfil de assinatura.");
    case Kind::notAuthenticated:
        // Leaves the switch for the return below, which holds this kind's text.
        break;
    }
    return QStringLiteral("O registo de notificações exige uma sessão móvel autenticada.");
}

}  // namespace velmora::push

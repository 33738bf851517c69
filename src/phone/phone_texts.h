// The phone model's user-facing texts.
#pragma once

#include <QString>

namespace velmora::phone::texts {

// Each call decodes a fresh QString from UTF-8. The literals hold accented letters, so this file
// has to stay UTF-8: "Não" is four bytes but three characters, and a Latin-1 reading would show
// four.
inline QString registrationFailed()
{
    return QString::fromUtf8("Não foi possível registar o telefone na central. Verifica a rede e tenta novamente.");
}
inline QString audioActivationFailed()
{
    return QString::fromUtf8(
        "Não foi possível ativar o áudio da chamada. Verifica a saída de áudio ou termina e volta a ligar.");
}
// The text promises that both calls were kept, so it fits only a refusal that leaves both in
// place. For an unknown outcome there is transferUnconfirmed.
inline QString transferRefused()
{
    return QString::fromUtf8(
        "A central recusou a transferência. As duas chamadas foram mantidas para poderes tentar novamente ou cancelar.");
}
inline QString callFailed()
{
    return QString::fromUtf8("A chamada falhou. Verifica a ligação e tenta novamente.");
}

// Commands.
inline QString dialUnavailable()
{
    return QString::fromUtf8("Aguarda a ligação do telefone ou termina a chamada atual.");
}
inline QString invalidNumber()
{
    return QString::fromUtf8("Introduz um número válido.");
}
// The path names macOS settings panes in Portuguese and has to match the labels the user sees
// there.
inline QString microphoneRefused()
{
    return QString::fromUtf8("Ativa Velmora em Definições do Sistema → Privacidade e Segurança → Microfone.");
}
inline QString resumeGone()
{
    return QString::fromUtf8("Esta chamada já não está disponível.");
}
inline QString resumeMediaChanging()
{
    return QString::fromUtf8("Espera que a alteração de áudio termine antes de retomar a chamada.");
}
// Unlike resumeMediaChanging, waiting or retrying does not help here: the text says that only the
// other person can lift this hold.
inline QString resumeRemotelyHeld()
{
    return QString::fromUtf8("A outra pessoa colocou esta chamada em espera. Só ela a pode retomar.");
}
inline QString switchMediaChanging()
{
    return QString::fromUtf8("Espera que a alteração de áudio termine antes de trocar de chamada.");
}

// Consultation and transfer.
inline QString consultNeedsCall()
{
    return QString::fromUtf8("Atende a chamada antes de transferir.");
}
inline QString consultMediaChanging()
{
    return QString::fromUtf8("Espera que a alteração de áudio termine antes de transferir.");
}
inline QString consultTargetRefused()
{
    return QString::fromUtf8("Só é permitido transferir para outra extensão interna desta equipa.");
}
inline QString consultOriginalUnavailable()
{
    return QString::fromUtf8("A chamada original já não está disponível para transferir.");
}
// Narrower than consultOriginalUnavailable: the original call ended while the consultation was
// still being set up.
inline QString consultOriginalEnded()
{
    return QString::fromUtf8("A chamada original terminou antes de a consulta ficar pronta.");
}
// The text sends the user to "Retomar", so it has to change together with that control's label.
inline QString consultResumeFailed()
{
    return QString::fromUtf8("Não foi possível retomar a chamada original. Usa Retomar.");
}
inline QString transferNeedsAnswer()
{
    return QString::fromUtf8("Espera que o destinatário atenda a consulta.");
}
inline QString transferUnconfirmed()
{
    return QString::fromUtf8(
        "A central ainda não confirmou o resultado da transferência. As chamadas permanecem em reconciliação segura.");
}
// The order matters to the user: ending the consultation is to be tried again before the original
// call is resumed.
inline QString consultEndUnconfirmed()
{
    return QString::fromUtf8(
        "A central ainda não confirmou o fim da consulta. Tenta novamente antes de retomar a chamada original.");
}
// A prefix, not a full sentence: the trailing colon and space expect a reason after it. With
// originalHoldUnconfirmed it ends "...repor as duas chamadas: a central não confirmou a espera da
// chamada original".
inline QString recoveryTransferPrefix()
{
    return QString::fromUtf8("A transferência falhou e não foi possível repor as duas chamadas: ");
}
inline QString recoveryConsultationPrefix()
{
    return QString::fromUtf8("A consulta terminou. Não foi possível retomar: ");
}
// This and the two reasons below start in lower case and have no full stop, so that they read on
// after a recovery prefix.
inline QString originalResumeUnconfirmed()
{
    return QString::fromUtf8("a central não confirmou a retoma da chamada original");
}
inline QString originalHoldUnconfirmed()
{
    return QString::fromUtf8("a central não confirmou a espera da chamada original");
}
inline QString consultationResumeUnconfirmed()
{
    return QString::fromUtf8("a central não confirmou a retoma da consulta");
}

}  // namespace velmora::phone::texts

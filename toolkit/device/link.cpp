/*
 * Builds the texts the user is given for a link's answers. These are the system's message for an
 * error number, and fixed texts for a time-out, for a call blocked by an earlier one still inside,
 * and for each refusal.
 */
#include "toolkit/device/link.h"

#include <cstring>

namespace toolkit::device {

QString systemReason(int error)
{
    // strerror gives the message in the locale's language and encoding; fromLocal8Bit decodes it
    // with that encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

QString noAnswerReason()
{
    return QStringLiteral("O dispositivo móvel não respondeu dentro do tempo limite");
}

QString stillInsideReason()
{
    return QStringLiteral("O dispositivo móvel ainda não respondeu a uma operação anterior");
}

QString refusalReason(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Running:
        return QStringLiteral("O dispositivo móvel recusou: o arquivo é de um aplicativo em execução");
    case Refusal::InTheWay:
        return QStringLiteral("O dispositivo móvel recusou: já existe um arquivo com esse nome");
    case Refusal::NotAHandheldPath:
        return QStringLiteral("O dispositivo móvel recusou: o caminho não é um caminho do dispositivo");
    case Refusal::NotAFile:
        return QStringLiteral("O dispositivo móvel recusou: o caminho não é de um arquivo");
    case Refusal::SameFile:
        return QStringLiteral("O dispositivo móvel recusou: a origem e o destino são o mesmo arquivo");
    case Refusal::NoDesktopFile:
        return QStringLiteral("O dispositivo móvel recusou: nenhum arquivo do computador foi indicado");
    case Refusal::NotConnected:
        return QStringLiteral("O dispositivo móvel não está conectado: a pasta em que ele é montado está vazia ou "
                              "não existe");
    }
    // Reached only for a value outside the listed enumerators, which then gets an empty reason.
    return {};
}

} // namespace toolkit::device

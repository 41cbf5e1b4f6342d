/*
 * Defines the fixed description of the four synchronisation runs. There are two collectors, each
 * with its user messages, family, backup file name and field list. There is one table entry per
 * export and per import; each entry points at its collector and adds the button, exchange file,
 * temporary prefixes, confirmation texts, handheld folders and program paths. workflows() hands
 * out that one table by reference, so every caller sees the same four entries in the same order.
 * The small helpers build message text, time stamps and paths into the exchange folder.
 */
#include "workflows.h"

#include "exchangetables.h"

namespace sincronizador {

namespace {

// Shared by the export and the import of the shipping workflow through their collector pointer.
// Its messages are lists of lines joined by joinLines. refreshedFields is one string split at
// single spaces, so a field name cannot hold a space, and two spaces in a row would add an empty
// name to the list.
const Collector embarque {
    .emptySetting = joinLines({
        QStringLiteral("Verifique o campo Caminho para Geração de Arquivo XML para integração com o coletor de dados,"),
        QStringLiteral("nos parâmetros do Cadastro de Usuários."),
        QStringLiteral("Informe o local onde deseja gravar os arquivos de exportação e importação."),
    }),
    .missingFile = joinLines({
        QStringLiteral("Não foi localizado o arquivo FARDOS_EMBARCADOS.XML na pasta indicada nas configurações deste "
                       "aplicativo."),
        QStringLiteral("Provavelmente não foi gerado um arquivo com fardos para embarque."),
    }),
    .programMissing = QStringLiteral("Não foi localizado o aplicativo para Controle de Embarque!"),
    .programRunning = QStringLiteral("O aplicativo para Controle de Embarque está em execução!"),
    .programName = QStringLiteral("Controle de Embarque"),
    .family = shippingFamily,
    .backupFile = QStringLiteral("FARDOS_EMBARCADOS_BACKUP.xml"),
    .refreshedFields
    = QStringLiteral("SEQ_BLOCO COD_MAQUINA NUM_FARDO PESO_FARDO NUM_BLOCO PLACA_VEICULO TRANSPORTADOR "
                     "CLIENTE INSTRUCAO CONTRATO DATA_LCTO ORDEM DESTINO TRANSPORTE MOTORISTA "
                     "PLACA_CAVALO PLACA_CARRETA PLACA_CARRETA2 OBS1 OBS2 OBS3 MARCACAO COD_TRANSPORTE "
                     "SEQ_ENDERECO SEQ_INSTRUCAO SEQ_CONTRATO QTDE_INSTRUCAO")
          .split(QLatin1Char(' ')),
    .mergeFailure = QStringLiteral("Ocorreu uma falha ao exportar os fardos!"),
};

// Shared in the same way by the two blocking-workflow entries. Its refreshedFields holds six
// names, against the shipping collector's longer list.
const Collector emblocamento {
    .emptySetting = joinLines({
        QStringLiteral("Verifique o campo Caminho para Geração de Arquivo XML para integração com o coletor de dados,"),
        QStringLiteral("nas configurações deste aplicativo e nos Parâmetros do Harnoquet por Empresa/Filial/Safra."),
        QStringLiteral("Informe o local onde deseja gravar os arquivos de exportação e importação."),
    }),
    .missingFile = joinLines({
        QStringLiteral("Não foi localizado o arquivo FARDOS_EMBLOCADOS.XML na pasta indicada nas configurações deste "
                       "aplicativo."),
        QStringLiteral("Provavelmente não foi gerado um arquivo com fardos para emblocamento."),
    }),
    .programMissing = QStringLiteral("Não foi localizado o aplicativo para Controle de Emblocamento!"),
    .programRunning = QStringLiteral("O aplicativo para Controle de Emblocamento está em execução!"),
    .programName = QStringLiteral("Controle de Emblocamento"),
    .family = blockingFamily,
    .backupFile = QStringLiteral("FARDOS_EMBLOCADOS_BACKUP.xml"),
    .refreshedFields
    = QStringLiteral("COD_MAQUINA NUM_FARDO PESO_FARDO NUM_BLOCO PRODUTOR ENDERECO").split(QLatin1Char(' ')),
    .mergeFailure = QStringLiteral("Ocorreu uma falha ao exportar os fardos para emblocamento!"),
};

// Texts and file names used by more than one table entry. The export and the import of one
// collector name the same exchange file, so both runs work on one file in the exchange folder.
const QString exportar = QStringLiteral("Exportar?");
const QString importar = QStringLiteral("Importar?");
const QString preparandoExportacao = QStringLiteral("Aguarde... Preparando a exportação.");
const QString preparandoImportacao = QStringLiteral("Aguarde... Preparando a importação.");
const QString embarcados = QStringLiteral("FARDOS_EMBARCADOS.xml");
const QString emblocados = QStringLiteral("FARDOS_EMBLOCADOS.xml");

// The handheld spells its program folders differently from run to run; its
// file system ignores case, so each spelling names the same folder.
const std::array<Workflow, WorkflowCount> table = { {
    {
        .kind = Workflow::Kind::Export,
        .collector = &embarque,
        .button = "btnExportarFardos",
        .exchangeFile = embarcados,
        .temporaryPrefixes = { QStringLiteral("embarque_") },
        .confirmationTitle = exportar,
        .confirmationText = QStringLiteral("Confirma a EXPORTAÇÃO dos fardos vinculados para embarque?"),
        .firstLogLine = preparandoExportacao,
        .folderWithStorage = QStringLiteral("\\Storage\\tavelmond\\embarque"),
        .folderWithoutStorage = QStringLiteral("\\Tavelmond\\Embarque"),
        .program = QStringLiteral("\\embarque.exe"),
        .testCopy = QStringLiteral("\\embarque.ex_"),
    },
    {
        .kind = Workflow::Kind::Import,
        .collector = &embarque,
        .button = "btnImportarFardos",
        .exchangeFile = embarcados,
        .temporaryPrefixes = { QStringLiteral("embarqueD_"), QStringLiteral("embarqueR_") },
        .confirmationTitle = importar,
        .confirmationText = QStringLiteral("Confirma a IMPORTAÇÃO dos fardos vinculados para embarque?"),
        .firstLogLine = preparandoImportacao,
        .folderWithStorage = QStringLiteral("\\Storage\\tavelmond\\embarque"),
        .folderWithoutStorage = QStringLiteral("\\Tavelmond\\Embarque"),
        .program = QStringLiteral("\\embarque.exe"),
        .testCopy = QStringLiteral("\\embarque.ex_"),
    },
    {
        .kind = Workflow::Kind::Export,
        .collector = &emblocamento,
        .button = "btnExportaEmblocamento",
        .exchangeFile = emblocados,
        .temporaryPrefixes = { QStringLiteral("emblocamento_") },
        .confirmationTitle = exportar,
        .confirmationText = QStringLiteral("Confirma a EXPORTAÇÃO dos fardos para emblocamento?"),
        .firstLogLine = preparandoExportacao,
        .folderWithStorage = QStringLiteral("\\Storage\\Tavelmond\\Emblocamento"),
        .folderWithoutStorage = QStringLiteral("\\Tavelmond\\Emblocamento"),
        .program = QStringLiteral("\\emblocamento.exe"),
        .testCopy = QStringLiteral("\\emblocamento.ex_"),
    },
    {
        .kind = Workflow::Kind::Import,
        .collector = &emblocamento,
        .button = "btnImportaEmblocamento",
        .exchangeFile = emblocados,
        .temporaryPrefixes = { QStringLiteral("emblocamentoD_"), QStringLiteral("emblocamentoR_") },
        .confirmationTitle = importar,
        .confirmationText = QStringLiteral("Confirma a IMPORTAÇÃO dos fardos agrupados para emblocamento?"),
        .firstLogLine = preparandoImportacao,
        .folderWithStorage = QStringLiteral("\\Storage\\tavelmond\\emblocamento"),
        .folderWithoutStorage = QStringLiteral("\\Tavelmond\\Emblocamento"),
        .program = QStringLiteral("\\emblocamento.exe"),
        .testCopy = QStringLiteral("\\emblocamento.ex_"),
    },
} };

} // namespace

// The order is fixed: shipping export, shipping import, blocking export, blocking import. The
// array has static storage, so the returned reference and the collector pointers inside it stay
// valid for the whole program.
const std::array<Workflow, WorkflowCount> &workflows()
{
    return table;
}

QString joinLines(const QStringList &lines)
{
    // Each line but the last is followed by a line feed and then a carriage return, so {"a", "b"}
    // gives "a\n\rb". A single line comes back as it is, and an empty list gives an empty string.
    return lines.join(QStringLiteral("\n\r"));
}

QString timeStamp(const QDateTime &when)
{
    // Seventeen digits with no separators: two for the day, two for the month, four for the year,
    // then 24-hour hours, minutes and seconds, and three digits of milliseconds.
    return when.toString(QStringLiteral("ddMMyyyyHHmmsszzz"));
}

QString folderPrefix(const QString &pastaDestino)
{
    // Only a forward slash counts as already ending the folder. "C:/troca" gives "C:/troca/",
    // "C:/troca/" comes back unchanged, and an empty setting gives "/".
    return pastaDestino.endsWith(QLatin1Char('/')) ? pastaDestino : pastaDestino + QLatin1Char('/');
}

QString exchangePath(const QString &pastaDestino, const QString &fileName)
{
    // Always puts one '/' between the folder and the name, so "C:/troca" and "a.xml" give
    // "C:/troca/a.xml".
    return pastaDestino + QLatin1Char('/') + fileName;
}

} // namespace sincronizador

#include "uniao.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace sincronizador {

using toolkit::data::MemTable;

int UneRegistros(TabelasSincronizacao &tabelas, MemTable &table, const QString &backupCopy, const QString &fileCopy,
    RegraUniao regra)
{
    const Family &family = tabelas.familyOf(table);
    const int closedColumn = family.status[1];
    const int compared = family.comparedField;
    // Both files are counted as every run reads a handheld's file: a pair
    // (the shipping order with and without its blanks) is one record. Counted
    // by the key alone, an export that kept a pair once would seem to have
    // lost a record, and the join would bring the pair back as twins, which
    // no run takes for a pair any more.
    QStringList collapsed;
    struct InFile
    {
        int count = 0;
        std::string written; // the compared field as the file's first record of the key holds it
    };
    QHash<QByteArray, InFile> inFile;
    tabelas.PreparaTabela(table);
    table.setIndexFieldNames(QString());
    tabelas.CarregaArquivo(table, fileCopy, &collapsed);
    for (int row = 0; row < table.recordCount(); ++row) {
        table.moveTo(row);
        InFile &held = inFile[tabelas.ChaveComparada(table)];
        if (held.count++ == 0 && compared >= 0)
            held.written = std::string(table.textUtf8(compared));
    }

    table.emptyTable();
    tabelas.CarregaArquivo(table, backupCopy, &collapsed);
    const int rows = table.recordCount();
    struct Held
    {
        int all = 0;
        int closed = 0;
        int closedTaken = 0;
        int openTaken = 0;
    };
    QHash<QByteArray, Held> inBackup;
    std::vector<QByteArray> keys(static_cast<std::size_t>(rows));
    std::vector<bool> closed(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        table.moveTo(row);
        const auto r = static_cast<std::size_t>(row);
        keys[r] = tabelas.ChaveComparada(table);
        closed[r] = table.textUtf8(closedColumn) == "S";
        Held &held = inBackup[keys[r]];
        ++held.all;
        held.closed += closed[r];
    }
    // Only a key the file holds fewer records of than the backup lost any:
    // an import takes the closed ones away, the collector neither adds
    // records nor removes them. An import not yet delivered lost exactly its
    // closed records; otherwise the records missing are taken closed ones
    // first, in the backup's order.
    std::vector<bool> take(static_cast<std::size_t>(rows));
    int added = 0;
    for (std::size_t r = 0; r < keys.size(); ++r) {
        Held &held = inBackup[keys[r]];
        const int lacking = held.all - inFile.value(keys[r]).count;
        if (lacking <= 0)
            continue;
        const int closedWanted = std::min(lacking, held.closed);
        if (regra == RegraUniao::Fechados)
            take[r] = closed[r] && held.closedTaken++ < closedWanted;
        else
            take[r] = closed[r] ? held.closedTaken++ < closedWanted : held.openTaken++ < lacking - closedWanted;
        added += take[r];
    }
    if (added == 0) {
        table.close();
        return 0;
    }

    std::vector<QByteArray> takenKeys;
    for (std::size_t r = 0; r < keys.size(); ++r)
        if (take[r])
            takenKeys.push_back(keys[r]);
    for (int row = rows - 1; row >= 0; --row) {
        if (!take[static_cast<std::size_t>(row)]) {
            table.moveTo(row);
            table.deleteRecord();
        }
    }
    // A record added holds the shipping order as the file's records of its
    // key do: written otherwise, the two would make a pair, and a run keeps
    // one of a pair only.
    if (compared >= 0) {
        for (int row = 0; row < table.recordCount(); ++row) {
            const auto it = inFile.constFind(takenKeys[static_cast<std::size_t>(row)]);
            table.moveTo(row);
            if (it != inFile.constEnd() && table.textUtf8(compared) != std::string_view(it->written)) {
                table.edit();
                table.setTextUtf8(compared, it->written);
                table.post();
            }
        }
    }
    // Ahead of every record of the file, in the backup's order, and the file
    // in its own order after them, so that the import that follows in the
    // same run reads the backup's records first: of two closed records of a
    // key the later one gives its statuses, and the file's are the newer.
    // No sort: the output order would put the backup's record of a later
    // block after the file's record of an earlier one.
    tabelas.CarregaArquivo(table, fileCopy);
    tabelas.GravaArquivo(table, fileCopy);
    table.close();
    return added;
}

} // namespace sincronizador

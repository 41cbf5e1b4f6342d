#pragma once

#include "exchangetables.h"

#include "toolkit/data/memtable.h"

#include <QString>

// The join of a handheld's backup with the exchange file that a run cut off
// left beside it: which of the backup's records the file lacks, and the file
// that holds them again.
namespace sincronizador {

// Which of the backup's records the file may lack.
enum class RegraUniao {
    Fechados, // an import not yet delivered: its closed records
    Faltantes, // anything else: any, closed ones first
};

// Adds to the file at fileCopy the backup's records that it lacks, as the
// runs pair records; table (a table of the family, left closed) serves as
// scratch. The file is rewritten only when a record is added; the number
// added is returned. Throws toolkit::Error (DocumentFailure, RecordFailure,
// WriteFailure) with the file as it was.
int UneRegistros(TabelasSincronizacao &tabelas, toolkit::data::MemTable &table, const QString &backupCopy,
    const QString &fileCopy, RegraUniao regra);

} // namespace sincronizador

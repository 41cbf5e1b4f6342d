// The desktop module's loading of an exchange file into its tables: the
// file's bytes in, the records or the error out. A document failure comes
// before any record; a record failure keeps the records before it; a table
// never holds a record that cannot be written back.

#include "fuzz.h"
#include "fuzzfile.h"

#include "exchangetables.h"

#include "toolkit/data/memtable.h"

#include <QLocale>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static sincronizador::TabelasSincronizacao tabelas(QLocale(QStringLiteral("pt_BR")));
    const QString path = fuzz::asFile(data, size, "FARDOS.xml");
    for (toolkit::data::MemTable *table : { &tabelas.cdsFardosEmbarcados, &tabelas.cdsFardosEmblocados }) {
        tabelas.PreparaTabela(*table);
        bool document = false;
        const bool refused = fuzz::refused([&] {
            try {
                tabelas.CarregaArquivo(*table, path);
            } catch (const sincronizador::DocumentFailure &) {
                document = true;
                throw;
            }
        });
        if (document && table->recordCount() != 0)
            fuzz::finding("a document failure kept records");
        if (!refused || table->recordCount() != 0) {
            // What was loaded can be written out again.
            table->setIndexFieldNames(QLatin1String(tabelas.familyOf(*table).outputOrder));
            const QString out = path + QStringLiteral(".out");
            if (fuzz::refused([&] { tabelas.GravaArquivo(*table, out); }))
                fuzz::finding("loaded records could not be written");
        }
    }
    return 0;
}

// The desktop module's reading of an exchange file into its tables: the
// file's bytes in, the records or the error out. A document failure leaves
// no record of the file; a record failure keeps the records before it; a
// table never holds a record that cannot be written back. The import's split
// reads the same file through the same single pass and must call it a
// document failure exactly when the load does.

#include "fuzz.h"
#include "fuzzfile.h"

#include "exchangetables.h"

#include "toolkit/data/memtable.h"

#include <QLocale>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static sincronizador::TabelasSincronizacao tabelas(QLocale(QStringLiteral("pt_BR")));
    const QString path = fuzz::asFile(data, size, "FARDOS.xml");
    const std::pair<toolkit::data::MemTable *, toolkit::data::MemTable *> families[]
        = { { &tabelas.cdsFardosEmbarcados, &tabelas.cdsFardosEmbTemp },
              { &tabelas.cdsFardosEmblocados, &tabelas.cdsFardosEmblocTemp } };
    for (const auto &tables : families) {
        toolkit::data::MemTable *const table = tables.first;
        toolkit::data::MemTable *const back = tables.second;
        const sincronizador::Family &family = tabelas.familyOf(*table);
        tabelas.PreparaTabela(*table);
        bool document = false;
        QStringList collapsed;
        const bool refused = fuzz::refused([&] {
            try {
                tabelas.CarregaArquivo(*table, path, &collapsed);
            } catch (const sincronizador::DocumentFailure &) {
                document = true;
                throw;
            }
        });
        if (document && table->recordCount() != 0)
            fuzz::finding("a document failure kept records");
        if (!refused || table->recordCount() != 0) {
            // What was loaded can be written out again.
            table->setIndexFieldNames(QLatin1String(family.outputOrder));
            const QString out = path + QStringLiteral(".out");
            if (fuzz::refused([&] { tabelas.GravaArquivo(*table, out); }))
                fuzz::finding("loaded records could not be written");
        }

        // The file split against what it loaded as, looked up by key.
        table->setIndexFieldNames(QLatin1String(family.keyFields));
        tabelas.PreparaTabela(*back);
        bool splitDocument = false;
        fuzz::refused([&] {
            try {
                tabelas.Separa(*table, *back, path);
            } catch (const sincronizador::DocumentFailure &) {
                splitDocument = true;
                throw;
            }
        });
        if (splitDocument != document)
            fuzz::finding("the split and the load disagree on a document failure");
    }
    return 0;
}

// The blocking collector's start-up load: the exchange file's bytes in, the
// bale store and the load's error out. A text that is not well-formed must
// leave the store empty.

#include "fuzz.h"

#include "uPrincipal.h"

#include "toolkit/data/memtable.h"
#include "toolkit/xml/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    toolkit::data::MemTable store;
    emblocamento::defineBaleStore(store);
    toolkit::xml::Reader reader(reinterpret_cast<const char *>(data), size, QStringLiteral("FARDOS_EMBLOCADOS.xml"));
    QString error;
    try {
        emblocamento::readBaleStore(reader, store);
    } catch (const toolkit::Error &e) {
        error = e.message();
    }
    if (error.contains(QLatin1String("não é um XML válido")) && store.recordCount() != 0)
        fuzz::finding("a text that is not well-formed kept bales");
    for (store.first(); !store.eof(); store.next())
        for (int c = 0; c < store.fieldCount(); ++c)
            (void)store.valueAt(store.recNo(), c);
    return 0;
}

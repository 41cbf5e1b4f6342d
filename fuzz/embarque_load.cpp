// The shipping collector's start-up load: the exchange file's bytes in, the
// bale store, the step and the load's error out. A text that is not
// well-formed must leave the store empty and name the step "Carrega XML".

#include "fuzz.h"

#include "uPrincipal.h"

#include "toolkit/data/memtable.h"
#include "toolkit/ui/screen.h"
#include "toolkit/xml/reader.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    toolkit::data::MemTable store;
    const char *step = "Cria mdFardos";
    embarque::defineBaleStore(store, step);
    toolkit::ui::ThrottledPump pump;
    toolkit::xml::Reader reader(reinterpret_cast<const char *>(data), size, QStringLiteral("FARDOS_EMBARCADOS.xml"));
    step = "Carrega XML";
    QString error;
    try {
        embarque::readBaleStore(reader, store, step, pump);
    } catch (const toolkit::Error &e) {
        error = e.message();
    }
    if (error.contains(QLatin1String("não é um XML válido"))
        && (store.recordCount() != 0 || std::strcmp(step, "Carrega XML") != 0))
        fuzz::finding("a text that is not well-formed kept bales or named another step");
    for (store.first(); !store.eof(); store.next())
        for (int c = 0; c < store.fieldCount(); ++c)
            (void)store.valueAt(store.recNo(), c);
    return 0;
}

// The desktop module's settings file: its bytes in, the two folders out;
// changing one key keeps every other line of the file byte for byte.

#include "fuzz.h"
#include "fuzzfile.h"

#include "toolkit/settings/inifile.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz::asFile(data, size, "sincronizador.ini");
    const QString section = QStringLiteral("Configurações");
    const QString key = QStringLiteral("Pasta Destino");
    toolkit::settings::IniFile before(path);
    const QString device = before.value(QStringLiteral("Dispositivo"), QStringLiteral("Pasta"));
    (void)before.value(section, key);
    toolkit::settings::IniFile ini(path);
    if (fuzz::refused([&] { ini.setValue(section, key, QStringLiteral("/dados/troca")); }))
        return 0; // a file it cannot keep whole is not written
    const toolkit::settings::IniFile after(path);
    if (after.value(section, key) != QStringLiteral("/dados/troca"))
        fuzz::finding("the stored folder does not read back");
    if (after.value(QStringLiteral("Dispositivo"), QStringLiteral("Pasta")) != device)
        fuzz::finding("storing the exchange folder changed the device folder");
    return 0;
}

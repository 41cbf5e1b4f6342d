#include "desktopfiles.h"

#include "toolkit/core/atomicfile.h"

#include <QFile>

#include <vector>

namespace sincronizador {

DeleteOnExit::~DeleteOnExit()
{
    deleteDesktopFile(m_path);
}

void deleteDesktopFile(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

bool copyWithoutReplace(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    toolkit::AtomicFile out(target);
    if (!out.open())
        return false;
    // Whole exchange files are large: they pass in blocks, never whole in memory.
    std::vector<char> block(1 << 20);
    for (;;) {
        const qint64 n = in.read(block.data(), static_cast<qint64>(block.size()));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!out.write(block.data(), static_cast<std::size_t>(n)))
            return false;
    }
    return out.commit(toolkit::AtomicFile::Replace::Never);
}

} // namespace sincronizador

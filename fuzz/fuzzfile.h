#pragma once

// For readers that take a path: the input written whole to a file on a
// memory file system, the same file for every run.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace fuzz {

inline QString asFile(const std::uint8_t *data, std::size_t size, const char *name)
{
    static const QByteArray folder = [] {
        QByteArray pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/gin-fuzz-XXXXXX" : "/tmp/gin-fuzz-XXXXXX";
        return QByteArray(mkdtemp(pattern.data()));
    }();
    const QByteArray path = folder + '/' + name;
    if (std::FILE *f = std::fopen(path.constData(), "wb")) {
        if (size != 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return QString::fromLocal8Bit(path);
}

} // namespace fuzz

// The handheld link's copy of a large exchange file from the desktop to a
// handheld mounted as a folder, with its progress window, against the
// yardstick `dd bs=16384 conv=fsync` of the same file into the same folder.
// Pairs are interleaved (which of the two goes first alternates) and the
// spread of the pair ratios is printed; a copy or a dd that fails, or leaves
// other bytes than the source's, fails the benchmark and prints no ratio.
//
//   bench_device_copy [megabytes (150)] [pairs (5)]
#include "benchutil.h"

#include "toolkit/device/mountedfolderlink.h"
#include "toolkit/device/progress.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Bale records as the exchange files hold them, in no special order.
bool writeExchangeFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator random(16384);
    QByteArray chunk;
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<EMBLOCAMENTO>\r\n");
    while (f.size() < bytes) {
        chunk.clear();
        for (int i = 0; i < 1000; ++i) {
            chunk += QStringLiteral("  <BLOCO COD_EMPRESA=\"1\" COD_FILIAL=\"%1\" COD_SAFRA=\"2024\" SEQ_FARDOS=\"%2\" "
                                    "SEQ_BLOCO=\"%3\" COD_MAQUINA=\"%4\" NUM_FARDO=\"%5\" PESO_FARDO=\"%6.5\" "
                                    "NUM_BLOCO=\"%3\" PRODUTOR=\"FAZENDA SAO JOSE\" ENDERECO=\"ESTRADA %1\" "
                                    "EMBLOCADO_FISICO=\"N\" FECHADO=\"N\"/>\r\n")
                         .arg(random.bounded(1, 9))
                         .arg(random.bounded(1, 9999999))
                         .arg(random.bounded(1, 99999))
                         .arg(random.bounded(1, 999), 3, 10, QLatin1Char('0'))
                         .arg(random.bounded(1, 999999), 10)
                         .arg(random.bounded(150, 260))
                         .toUtf8();
        }
        if (f.write(chunk) != chunk.size())
            return false;
    }
    f.write("</EMBLOCAMENTO>\r\n");
    return f.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 150;
    const int pairs = args.size() > 2 ? args[2].toInt() : 5;
    if (megabytes < 1 || pairs < 1) {
        std::fprintf(stderr, "usage: bench_device_copy [megabytes (150)] [pairs (5)]\n");
        return 2;
    }

    // On the disk, not in a memory file system: the final sync must cost what it costs.
    QTemporaryDir base(QDir::currentPath() + QStringLiteral("/bench_device_copy.XXXXXX"));
    const QString mount = base.filePath(QStringLiteral("mount"));
    const QString folder = mount + QStringLiteral("/Tavelmond/Emblocamento");
    const QString source = base.filePath(QStringLiteral("emblocamentoD_1.xml"));
    if (!base.isValid() || !QDir().mkpath(folder) || !writeExchangeFile(source, megabytes * 1024 * 1024)) {
        std::fprintf(stderr, "bench: cannot write the source file\n");
        return 1;
    }
    const QByteArray sourceBytes = bench::readFile(source);
    bench::printMachine("at the start");

    toolkit::device::ProgressWindow window;
    toolkit::device::MountedFolderLink link(mount, {}, &window);
    const QString target = folder + QStringLiteral("/FARDOS_EMBLOCADOS.xml");
    const QString ddTarget = folder + QStringLiteral("/dd.xml");
    std::vector<double> copies, dds, ratios;
    for (int i = 0; i < pairs; ++i) {
        bool copied = false, written = false;
        double copy = 0, dd = 0;
        bench::pair(
            i,
            [&] {
                dd = bench::seconds([&] {
                    written = QProcess::execute(QStringLiteral("dd"),
                                  { QStringLiteral("if=") + source, QStringLiteral("of=") + ddTarget,
                                      QStringLiteral("bs=16384"), QStringLiteral("conv=fsync"),
                                      QStringLiteral("status=none") })
                        == 0;
                });
            },
            [&] {
                copy = bench::seconds([&] {
                    copied = link.copyFromDesktop(
                        source, QStringLiteral("\\Tavelmond\\Emblocamento\\FARDOS_EMBLOCADOS.xml"));
                });
            });
        if (!copied || bench::readFile(target) != sourceBytes) {
            std::fprintf(stderr, "bench: pair %d: the link's copy failed; no figures\n", i + 1);
            return 1;
        }
        if (!written || bench::readFile(ddTarget) != sourceBytes) {
            std::fprintf(stderr, "bench: pair %d: dd failed; no figures\n", i + 1);
            return 1;
        }
        QFile::remove(target);
        QFile::remove(ddTarget);
        copies.push_back(copy);
        dds.push_back(dd);
        ratios.push_back(copy / dd);
    }
    std::printf("copy of %lld MB to the handheld: %s s; dd conv=fsync: %s s; ratio over %d pairs: %s\n", megabytes,
        qPrintable(bench::format(bench::spread(copies), 1, 3)), qPrintable(bench::format(bench::spread(dds), 1, 3)),
        pairs, qPrintable(bench::format(bench::spread(ratios))));
    bench::printMachine("at the end");
    return 0;
}

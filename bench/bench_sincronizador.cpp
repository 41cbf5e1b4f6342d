// The desktop module's exchange tables: a whole file loaded into its table
// (CarregaArquivo, into the key order) and the table written back in the
// output order (GravaArquivo), each run a fresh process, beside
// `xmllint --stream --noout` of the same file run the same way.
//   bench_sincronizador [--records N] [--runs R]
#include "benchutil.h"

#include "sincronizador/exchangetables.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// One load and write in this process; prints its peak memory.
int runOnce(const QString &family, const QString &in, const QString &out)
{
    // A Brazilian desktop: the regional forms the files carry.
    sincronizador::TabelasSincronizacao tabelas { QLocale(QLocale::Portuguese, QLocale::Brazil) };
    const bool shipping = family == QLatin1String("embarque");
    toolkit::data::MemTable &t = shipping ? tabelas.cdsFardosEmbarcados : tabelas.cdsFardosEmblocados;
    const sincronizador::Family &f = tabelas.familyOf(t);
    try {
        tabelas.PreparaTabela(t);
        t.setIndexFieldNames(QLatin1String(f.keyFields));
        tabelas.CarregaArquivo(t, in);
        t.setIndexFieldNames(QLatin1String(f.outputOrder));
        tabelas.GravaArquivo(t, out);
    } catch (const toolkit::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    std::printf("%d %.0f\n", t.recordCount(), bench::statusBytes("VmHWM"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--once"))
        return runOnce(args[2], args[3], args[4]);

    int records = 200000, runs = 5;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--records"))
            records = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    struct Case
    {
        const char *family;
        QString generator;
        QStringList genArgs;
    };
    const QString shippingIn = dir.filePath(QStringLiteral("FARDOS_EMBARCADOS.xml"));
    const QString blockingIn = dir.filePath(QStringLiteral("FARDOS_EMBLOCADOS.xml"));
    const std::vector<Case> cases = {
        { "embarque", QStringLiteral(GEN_EMBARCADOS),
            { shippingIn, "--loads", QString::number(records / 100), "--bales-per-load", "100", "--layout", "desktop" } },
        { "emblocamento", QStringLiteral(GEN_EMBLOCADOS),
            { blockingIn, "--blocks", QString::number(records / 100), "--bales-per-block", "100", "--layout", "desktop" } },
    };
    std::printf("%d records per file, median of %d fresh processes each\n", records, runs);
    for (const Case &c : cases) {
        if (!bench::run(c.generator, c.genArgs)) {
            std::fprintf(stderr, "generator failed\n");
            return 1;
        }
        const QString in = c.genArgs[0];
        const QString out = dir.filePath(QStringLiteral("out.xml"));
        std::vector<double> yardstick, ours;
        QByteArray report;
        for (int i = 0; i < runs; ++i) {
            yardstick.push_back(bench::seconds([&] {
                if (!bench::run(QStringLiteral("xmllint"), { "--stream", "--noout", in }))
                    std::fprintf(stderr, "xmllint failed\n");
            }));
            ours.push_back(bench::seconds([&] {
                QProcess p;
                p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                p.start(QCoreApplication::applicationFilePath(), { "--once", QLatin1String(c.family), in, out });
                p.waitForFinished(-1);
                report = p.readAllStandardOutput();
                if (p.exitCode() != 0)
                    std::fprintf(stderr, "run failed\n");
            }));
        }
        const double x = bench::median(yardstick), t = bench::median(ours);
        const QList<QByteArray> parts = report.trimmed().split(' ');
        const double size = static_cast<double>(QFileInfo(in).size());
        std::printf("%-13s file %6.1f MB  xmllint --stream %7.1f ms  load+write %7.1f ms  ratio %.2f  peak memory %.1f x file\n",
            c.family, size / 1e6, x * 1e3, t * 1e3, t / x, parts.size() == 2 ? parts[1].toDouble() / size : 0.0);
    }
    return 0;
}

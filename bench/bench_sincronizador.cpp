// The desktop module's exchange tables: a whole file loaded into its table
// (CarregaArquivo, into the key order) and the table written back in the
// output order (GravaArquivo), each run a fresh process paired with
// `xmllint --stream --noout` of the same file, on files whose records are
// shuffled (as files come) and in the index order. A run that fails fails the
// benchmark, which then prints no figure.
//   bench_sincronizador [--records N] [--runs R]
#include "benchutil.h"

#include "sincronizador/exchangetables.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// One load and write in this process; prints the records it held and its
// peak memory.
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
    std::printf("%d %.0f\n", t.recordCount(), bench::peakResident());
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
            runs = std::max(5, args[i + 1].toInt());
    }
    if (records < 100) {
        std::fprintf(stderr, "bench: --records takes at least 100 records\n");
        return 2;
    }
    QTemporaryDir dir;
    struct Case
    {
        const char *family;
        QString generator;
        QStringList genArgs;
        bool shuffled;
        std::vector<double> yardstick, ours, ratio, peakRatio;
        double size = 0;
    };
    std::vector<Case> cases;
    for (const bool shuffled : { true, false }) {
        const QString order = shuffled ? QStringLiteral("shuffled-") : QStringLiteral("sorted-");
        QStringList extra { "--layout", "desktop" };
        if (shuffled)
            extra << "--shuffled";
        cases.push_back({ "embarque", QStringLiteral(GEN_EMBARCADOS),
            QStringList { dir.filePath(order + QStringLiteral("FARDOS_EMBARCADOS.xml")), "--loads",
                QString::number(records / 100), "--bales-per-load", "100" }
                + extra,
            shuffled, {}, {}, {}, {} });
        cases.push_back({ "emblocamento", QStringLiteral(GEN_EMBLOCADOS),
            QStringList { dir.filePath(order + QStringLiteral("FARDOS_EMBLOCADOS.xml")), "--blocks",
                QString::number(records / 100), "--bales-per-block", "100" }
                + extra,
            shuffled, {}, {}, {}, {} });
    }
    std::printf("%d records per file; %d pairs of fresh processes (load and write, the yardstick) per file, "
                "ratios taken pair by pair: median (min-max)\n",
        records, runs);
    bench::printMachine("at the start");
    std::fflush(stdout);
    for (Case &c : cases) {
        if (!bench::run(c.generator, c.genArgs)) {
            std::fprintf(stderr, "bench: the generator failed\n");
            return 1;
        }
        const QString in = c.genArgs[0];
        const QString out = dir.filePath(QStringLiteral("out.xml"));
        c.size = static_cast<double>(QFileInfo(in).size());
        for (int i = 0; i < runs; ++i) {
            bench::ProcessRun y, ours;
            bench::pair(i, [&] { y = bench::yardstick({ in }); },
                [&] { ours = bench::child({ "--once", QLatin1String(c.family), in, out }); });
            if (bench::failed(y, "the yardstick", i) || bench::failed(ours, "the load and write", i))
                return 1;
            const std::vector<double> held = bench::numbers(ours.output);
            if (held.size() != 2 || held[0] != records / 100 * 100) {
                std::fprintf(stderr, "bench: run %d held %s, not %d records; no figures\n", i + 1,
                    ours.output.trimmed().constData(), records / 100 * 100);
                return 1;
            }
            c.yardstick.push_back(y.wall);
            c.ours.push_back(ours.wall);
            c.ratio.push_back(ours.wall / y.wall);
            c.peakRatio.push_back(held[1] / c.size);
        }
    }
    for (const Case &c : cases) {
        using bench::format;
        using bench::spread;
        std::printf("%-12s %-9s file %6.1f MB  xmllint %s ms  load+write %s ms  ratio %s  peak memory %s x file\n",
            c.family, c.shuffled ? "shuffled" : "sorted", c.size / 1e6, qPrintable(format(spread(c.yardstick), 1e3, 0)),
            qPrintable(format(spread(c.ours), 1e3, 0)), qPrintable(format(spread(c.ratio))),
            qPrintable(format(spread(c.peakRatio))));
    }
    bench::printMachine("at the end");
    return 0;
}

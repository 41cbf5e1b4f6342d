// The desktop module's four runs as a user waits for them: the export and the
// import of each family, between an exchange folder and a handheld mounted as
// a folder, each run the real window in a fresh process, beside
// `xmllint --stream --noout` of the same two files run the same way.
//   bench_sincronizador_runs [--records N] [--small M] [--runs R]
// Every file holds N records (and M for the growth figure); the handheld's
// file has the back office's keys, half of them closed.
#include "benchutil.h"

#include "sincronizador/uPrincipal.h"
#include "sincronizador/workflows.h"

#include "toolkit/device/mountedfolderlink.h"
#include "toolkit/device/progress.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// What a user would click: Yes to the confirmation, OK to everything else.
// The last caption tells how the run ended.
class AnsweringBoxes final : public toolkit::ui::MessageBoxes
{
public:
    toolkit::ui::Answer show(
        const QString &, const QString &caption, toolkit::ui::Icon, toolkit::ui::Buttons buttons) override
    {
        last = caption;
        const bool question = buttons == toolkit::ui::Buttons::YesNo || buttons == toolkit::ui::Buttons::YesNoDefaultNo;
        return question ? toolkit::ui::Answer::Yes : toolkit::ui::Answer::Ok;
    }
    QString last;
};

// The copies' window: not shown, so nothing waits on a screen.
class NoWindow final : public toolkit::device::CopyProgress
{
public:
    void begin(const QString &, const QString &, std::int64_t) override { }
    void advance(std::int64_t) override { }
    void end() override { }
};

int runOnce(int argc, char **argv, int workflow, const QString &exchangeFolder, const QString &mount)
{
    toolkit::ui::Application app(argc, argv);
    AnsweringBoxes boxes;
    app.setMessageBoxes(&boxes);
    NoWindow progress;
    toolkit::device::MountedFolderLink link(mount, {}, &progress);
    QTemporaryDir programDir;
    sincronizador::TdfmPrincipal window(programDir.filePath(QStringLiteral("sincronizador")), link);
    window.FormCreate();
    window.PastaDestino = exchangeFolder;
    const sincronizador::Workflow &w = sincronizador::workflows()[static_cast<std::size_t>(workflow)];
    window.findChild<QPushButton *>(QLatin1String(w.button))->click();
    std::printf("%s %.0f\n", qPrintable(boxes.last), bench::statusBytes("VmHWM"));
    return boxes.last == QLatin1String("Pronto!") ? 0 : 1;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Closes every other record whose closed attribute is "N".
QByteArray closeHalf(QByteArray bytes, const QByteArray &attribute)
{
    const QByteArray open = attribute + "=\"N\"";
    qsizetype at = 0;
    bool close = true;
    while ((at = bytes.indexOf(open, at)) >= 0) {
        if (close)
            bytes[at + attribute.size() + 2] = 'S';
        close = !close;
        at += open.size();
    }
    return bytes;
}

struct Figures
{
    double ours = 0, yardstick = 0;
    double peak = 0, bytes = 0;
};

Figures measure(int workflow, int records, int runs, const QString &root)
{
    using namespace sincronizador;
    const Workflow &w = workflows()[static_cast<std::size_t>(workflow)];
    const bool shipping = workflow == ShippingExport || workflow == ShippingImport;
    const QString exchange = root + QStringLiteral("/troca");
    const QString mount = root + QStringLiteral("/coletor");
    const QString folder
        = mount + (shipping ? QStringLiteral("/Tavelmond/Embarque") : QStringLiteral("/Tavelmond/Emblocamento"));
    QDir(root).removeRecursively();
    QDir().mkpath(exchange);
    QDir().mkpath(folder);
    writeAll(folder + QLatin1Char('/') + w.program.mid(1), "MZ");

    const QString office = exchange + QLatin1Char('/') + w.exchangeFile;
    const QString handheld = folder + QLatin1Char('/') + w.exchangeFile;
    const QString generator = shipping ? QStringLiteral(GEN_EMBARCADOS) : QStringLiteral(GEN_EMBLOCADOS);
    const QStringList size = shipping
        ? QStringList { "--loads", QString::number(records / 100), "--bales-per-load", "100" }
        : QStringList { "--blocks", QString::number(records / 100), "--bales-per-block", "100" };
    if (!bench::run(generator, QStringList { office } + size + QStringList { "--layout", "desktop" })
        || !bench::run(generator, QStringList { handheld } + size + QStringList { "--layout", "collector" })) {
        std::fprintf(stderr, "generator failed\n");
        return {};
    }
    const QByteArray officeBytes = readAll(office);
    const QByteArray handheldBytes = closeHalf(readAll(handheld), shipping ? "FECHADA" : "FECHADO");
    writeAll(handheld, handheldBytes);

    Figures out;
    out.bytes = static_cast<double>(officeBytes.size() + handheldBytes.size());
    std::vector<double> ours, yardstick;
    for (int i = 0; i < runs; ++i) {
        // Each run starts from the same two files.
        writeAll(office, officeBytes);
        writeAll(handheld, handheldBytes);
        yardstick.push_back(bench::seconds([&] {
            if (!bench::run(QStringLiteral("xmllint"), { "--stream", "--noout", office, handheld }))
                std::fprintf(stderr, "xmllint failed\n");
        }));
        QByteArray report;
        ours.push_back(bench::seconds([&] {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QCoreApplication::applicationFilePath(),
                { "--once", QString::number(workflow), exchange, mount, "-platform", "offscreen" });
            p.waitForFinished(-1);
            report = p.readAllStandardOutput();
            if (p.exitCode() != 0)
                std::fprintf(stderr, "run %d did not end well: %s\n", workflow, report.constData());
        }));
        const QList<QByteArray> parts = report.trimmed().split(' ');
        out.peak = std::max(out.peak, parts.size() == 2 ? parts[1].toDouble() : 0.0);
    }
    out.ours = bench::median(ours);
    out.yardstick = bench::median(yardstick);
    return out;
}

const char *names[] = { "shipping export", "shipping import", "blocking export", "blocking import" };

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && QByteArray(argv[1]) == "--once")
        return runOnce(
            argc, argv, QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));

    QCoreApplication app(argc, argv);
    int records = 200000, small = 20000, runs = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--records"))
            records = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--small"))
            small = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    std::printf("%d and %d records on each side, median of %d fresh processes each\n", records, small, runs);
    std::printf("%-16s %10s %12s %8s %12s %8s %10s\n", "run", "MB (both)", "xmllint ms", "run ms", "run/xmllint",
        "growth", "peak/MB");
    for (int workflow = 0; workflow < sincronizador::WorkflowCount; ++workflow) {
        const Figures big = measure(workflow, records, runs, dir.filePath(QStringLiteral("big")));
        const Figures little = measure(workflow, small, runs, dir.filePath(QStringLiteral("small")));
        std::printf("%-16s %10.1f %12.1f %8.1f %12.2f %8.2f %10.2f\n", names[workflow], big.bytes / 1e6,
            big.yardstick * 1e3, big.ours * 1e3, big.ours / big.yardstick, big.ours / little.ours,
            big.peak / big.bytes);
        std::fflush(stdout);
    }
    std::printf("goals: run/xmllint <= 3, growth (%d over %d records) <= 12\n", records, small);
    return 0;
}

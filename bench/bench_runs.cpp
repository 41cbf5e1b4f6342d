// The desktop module's four runs as a user waits for them: the export and the
// import of each family, between an exchange folder and a handheld mounted as
// a folder, each run the real window in a fresh process on a Brazilian
// desktop (LC_ALL=pt_BR.UTF-8, which the back office's dates need), paired
// with `xmllint --stream --noout` of the same two files run the same way.
//   bench_sincronizador_runs [--records N] [--small M] [--runs R]
// Every file holds N records (and M for the growth figure), once shuffled
// (as files come) and once in the index order; the handheld's file has the
// back office's keys, half of them closed. A run that ends with anything but
// its confirmation and "Pronto!" (a warning or error box, an exit code but
// success) fails the benchmark, which then prints no figure.
#include "benchutil.h"

#include "sincronizador/uPrincipal.h"
#include "sincronizador/workflows.h"

#include "toolkit/device/mountedfolderlink.h"
#include "toolkit/device/progress.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"

#include <QDir>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace {

// The desktop the runs are made on: the back office's files carry its dates
// and numbers.
constexpr const char *desktopLocale = "pt_BR.UTF-8";

// What a user would click: Yes to the confirmation, OK to everything else;
// every box is kept to tell how the run ended.
class AnsweringBoxes final : public toolkit::ui::MessageBoxes
{
public:
    toolkit::ui::Answer show(
        const QString &text, const QString &caption, toolkit::ui::Icon icon, toolkit::ui::Buttons buttons) override
    {
        shown.push_back({ text, caption, icon });
        const bool question = buttons == toolkit::ui::Buttons::YesNo || buttons == toolkit::ui::Buttons::YesNoDefaultNo;
        return question ? toolkit::ui::Answer::Yes : toolkit::ui::Answer::Ok;
    }
    // A run that went well asked its questions and ended with "Pronto!".
    bool wentWell() const
    {
        if (shown.empty() || shown.back().caption != QLatin1String("Pronto!")
            || shown.back().icon != toolkit::ui::Icon::Information)
            return false;
        return std::all_of(shown.begin(), shown.end() - 1, [](const Box &b) { return b.icon == toolkit::ui::Icon::Question; });
    }
    struct Box
    {
        QString text, caption;
        toolkit::ui::Icon icon;
    };
    std::vector<Box> shown;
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
    if (QLocale::system().name() != QLatin1String("pt_BR")) {
        std::fprintf(stderr, "the run needs a Brazilian desktop (LC_ALL=%s); its regional settings are %s\n",
            desktopLocale, qPrintable(QLocale::system().name()));
        return 1;
    }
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
    if (boxes.wentWell()) {
        std::printf("%.0f\n", bench::peakResident());
        return 0;
    }
    for (const AnsweringBoxes::Box &b : boxes.shown)
        std::fprintf(stderr, "box \"%s\": %s\n", qPrintable(b.caption), qPrintable(b.text));
    if (boxes.shown.empty())
        std::fprintf(stderr, "the run ended without a box\n");
    return 1;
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

// A family's two files of one size and order: the back office's and the handheld's.
struct Files
{
    QByteArray office, handheld;
    double bytes() const { return static_cast<double>(office.size() + handheld.size()); }
};

bool generate(bool shipping, int records, bool shuffled, const QString &scratch, Files &files)
{
    const QString generator = shipping ? QStringLiteral(GEN_EMBARCADOS) : QStringLiteral(GEN_EMBLOCADOS);
    QStringList size = shipping
        ? QStringList { "--loads", QString::number(records / 100), "--bales-per-load", "100" }
        : QStringList { "--blocks", QString::number(records / 100), "--bales-per-block", "100" };
    if (shuffled)
        size << "--shuffled";
    const QString office = scratch + QStringLiteral("/office.xml"), handheld = scratch + QStringLiteral("/handheld.xml");
    if (!QDir().mkpath(scratch) || !bench::run(generator, QStringList { office } + size + QStringList { "--layout", "desktop" })
        || !bench::run(generator, QStringList { handheld } + size + QStringList { "--layout", "collector" })) {
        std::fprintf(stderr, "bench: the generator failed\n");
        return false;
    }
    files.office = bench::readFile(office);
    files.handheld = closeHalf(bench::readFile(handheld), shipping ? "FECHADA" : "FECHADO");
    QDir(scratch).removeRecursively();
    return true;
}

// The exchange folder and the handheld as every run starts from them.
struct Layout
{
    QString exchange, mount, office, handheld;
};

bool layOut(const Layout &l, const sincronizador::Workflow &w, const Files &files)
{
    QDir(QFileInfo(l.exchange).path()).removeRecursively();
    const QString folder = QFileInfo(l.handheld).path();
    if (QDir().mkpath(l.exchange) && QDir().mkpath(folder)
        && bench::writeFile(folder + QLatin1Char('/') + w.program.mid(1), "MZ")
        && bench::writeFile(l.office, files.office) && bench::writeFile(l.handheld, files.handheld))
        return true;
    std::fprintf(stderr, "bench: could not lay out the files\n");
    return false;
}

Layout layoutFor(const QString &root, const sincronizador::Workflow &w, bool shipping)
{
    Layout l;
    l.exchange = root + QStringLiteral("/troca");
    l.mount = root + QStringLiteral("/coletor");
    const QString folder = l.mount + (shipping ? QStringLiteral("/Tavelmond/Embarque") : QStringLiteral("/Tavelmond/Emblocamento"));
    l.office = l.exchange + QLatin1Char('/') + w.exchangeFile;
    l.handheld = folder + QLatin1Char('/') + w.exchangeFile;
    return l;
}

struct Figures
{
    double bytes = 0;
    std::vector<double> yardstick, run, ratio, growth, peak, peakRatio;
};

// Goals of every run.
constexpr double runGoal = 2.5; // the run over the yardstick
constexpr double peakGoal = 1.5; // the run's peak resident memory over its two files
constexpr double growthGoal = 12; // the run of N records over the run of M

const char *names[] = { "shipping export", "shipping import", "blocking export", "blocking import" };

bool measure(int workflow, const Files &big, const Files &small, int runs, const QString &root,
    const QStringList &environment, Figures &out)
{
    using namespace sincronizador;
    const Workflow &w = workflows()[static_cast<std::size_t>(workflow)];
    const bool shipping = workflow == ShippingExport || workflow == ShippingImport;
    const Layout bigLayout = layoutFor(root + QStringLiteral("/big"), w, shipping);
    const Layout smallLayout = layoutFor(root + QStringLiteral("/small"), w, shipping);
    const auto once = [&](const Layout &l) {
        return bench::child({ "--once", QString::number(workflow), l.exchange, l.mount }, environment);
    };
    out.bytes = big.bytes();
    for (int i = 0; i < runs; ++i) {
        // Each run starts from the same two files.
        bench::ProcessRun y, ours, little;
        if (!layOut(bigLayout, w, big))
            return false;
        bench::pair(i, [&] { y = bench::yardstick({ bigLayout.office, bigLayout.handheld }); },
            [&] { ours = once(bigLayout); });
        if (bench::failed(y, "the yardstick", i) || bench::failed(ours, names[workflow], i))
            return false;
        if (!layOut(smallLayout, w, small))
            return false;
        little = once(smallLayout);
        if (bench::failed(little, names[workflow], i))
            return false;
        const std::vector<double> peak = bench::numbers(ours.output);
        if (peak.size() != 1) {
            std::fprintf(stderr, "bench: run %d of %s printed no peak memory; no figures\n", i + 1, names[workflow]);
            return false;
        }
        out.yardstick.push_back(y.wall);
        out.run.push_back(ours.wall);
        out.ratio.push_back(ours.wall / y.wall);
        out.growth.push_back(ours.wall / little.wall);
        out.peak.push_back(peak[0]);
        out.peakRatio.push_back(peak[0] / out.bytes);
    }
    QDir(root).removeRecursively();
    return true;
}

void print(const Figures &f, int workflow, int records, int small)
{
    using bench::format;
    using bench::goal;
    using bench::spread;
    std::printf("  %s, %.1f MB in both files: xmllint %s ms, the run %s ms\n", names[workflow], f.bytes / 1e6,
        qPrintable(format(spread(f.yardstick), 1e3, 0)), qPrintable(format(spread(f.run), 1e3, 0)));
    std::printf("    run / xmllint:                %s  %s\n", qPrintable(format(spread(f.ratio))),
        qPrintable(goal(spread(f.ratio).median, runGoal)));
    std::printf("    peak resident memory:         %s MB = %s x both files  %s\n",
        qPrintable(format(spread(f.peak), 1e-6, 1)), qPrintable(format(spread(f.peakRatio))),
        qPrintable(goal(spread(f.peakRatio).median, peakGoal)));
    std::printf("    growth, %d over %d records: %s  %s\n", records, small, qPrintable(format(spread(f.growth))),
        qPrintable(goal(spread(f.growth).median, growthGoal)));
}

// Whether the C library has the desktop's locale: the runs' processes set it.
bool localeInstalled()
{
    const locale_t l = newlocale(LC_ALL_MASK, desktopLocale, static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr))
        return false;
    freelocale(l);
    return true;
}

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
            runs = std::max(5, args[i + 1].toInt());
    }
    if (records < 100 || small < 100) {
        std::fprintf(stderr, "bench: --records and --small take at least 100 records\n");
        return 2;
    }
    if (!localeInstalled()) {
        std::fprintf(stderr,
            "bench: the runs are made on a Brazilian desktop, and the %s locale is not installed here "
            "(Debian: package locales, then locale-gen %s)\n",
            desktopLocale, desktopLocale);
        return 1;
    }
    QTemporaryDir dir, runtime;
    const QStringList environment { QStringLiteral("LC_ALL=") + QLatin1String(desktopLocale),
        QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path() };
    std::printf("%d and %d records on each side, LC_ALL=%s; %d pairs of fresh processes (the run, the yardstick "
                "of its two files) per run, ratios taken pair by pair: median (min-max)\n",
        records, small, desktopLocale, runs);
    bench::printMachine("at the start");
    std::fflush(stdout);

    struct Case
    {
        bool shuffled;
        const char *title;
        Figures figures[sincronizador::WorkflowCount];
    };
    Case cases[] = { { true, "records shuffled (a fixed seed), as files come:", {} },
        { false, "records in the index order:", {} } };
    for (Case &c : cases) {
        for (const bool shipping : { true, false }) {
            Files big, little;
            if (!generate(shipping, records, c.shuffled, dir.filePath(QStringLiteral("gen")), big)
                || !generate(shipping, small, c.shuffled, dir.filePath(QStringLiteral("gen")), little))
                return 1;
            const int first = shipping ? sincronizador::ShippingExport : sincronizador::BlockingExport;
            for (int workflow = first; workflow < first + 2; ++workflow) {
                std::fprintf(stderr, "bench: %s, %s\n", names[workflow], c.shuffled ? "shuffled" : "in index order");
                if (!measure(workflow, big, little, runs, dir.filePath(QStringLiteral("run")), environment,
                        c.figures[workflow]))
                    return 1;
            }
        }
    }
    for (const Case &c : cases) {
        std::printf("%s\n", c.title);
        for (int workflow = 0; workflow < sincronizador::WorkflowCount; ++workflow)
            print(c.figures[workflow], workflow, records, small);
    }
    bench::printMachine("at the end");
    return 0;
}

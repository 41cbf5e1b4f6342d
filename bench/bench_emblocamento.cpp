// The blocking collector on a large exchange file: start-up load, rewrite and
// free-reading search, beside `xmllint --noout` of the same file, and the
// barcode-lookup build's free-reading scan on a back-office database of as
// many bales.
//   bench_emblocamento [--bales N] [--blocks M] [--runs R]
// A child run (--memory DIR) loads once and reports the memory it holds.
// Built on the barcode-lookup build (bench_emblocamento_codigobarras DIR
// BLOCKS PER-BLOCK SCANS) it is the child that times the lookups.
#include "uCarga.h"
#include "uPrincipal.h"
#include "ui_uCarga.h"
#include "ui_uPrincipal.h"

#include "benchutil.h"
#include "toolkit/data/memtable.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/sound.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The search for a code in no block runs to its end without anyone to answer.
class SilentBoxes final : public toolkit::ui::MessageBoxes
{
public:
    toolkit::ui::Answer show(const QString &, const QString &, toolkit::ui::Icon, toolkit::ui::Buttons) override
    {
        ++shown;
        return toolkit::ui::Answer::Ok;
    }
    int shown = 0;
};

class SilentSound final : public toolkit::ui::SoundPlayer
{
public:
    void playAsync(const QString &) override {}
};

#if EMBLOCAMENTO_CODIGO_BARRAS
// A free reading that scans one unmarked bale of `scans` blocks spread over
// the file (bales as gen_emblocados numbers them): each scan is a lookup in
// the back office, an append of the bale's block and a mark. Prints the
// median scan in seconds.
int lookupRun(toolkit::ui::Application &app, const QStringList &args)
{
    if (args.size() != 5)
        return 2;
    const int blocks = args[2].toInt(), perBlock = args[3].toInt(), scans = args[4].toInt();
    SilentBoxes boxes;
    SilentSound sound;
    app.setMessageBoxes(&boxes);
    app.setSoundPlayer(&sound);
    emblocamento::TdfmPrincipal form(args[1]);
    form.FormCreate();
    std::vector<double> times;
    QString marked;
    QTimer::singleShot(0, [&] {
        auto *capture = emblocamento::dfmCarga;
        const int i = perBlock - 2; // machine 2, not marked by the generator
        const int machine = 1 + (i * 2 / perBlock);
        for (int k = 0; k < scans; ++k) {
            const int b = static_cast<int>(static_cast<long long>(k) * blocks / scans);
            const QString code = QStringLiteral("789123450000000") + QString::number(machine)
                + QStringLiteral("%1").arg(1000 + b * perBlock + i, 6, 10, QLatin1Char('0')) + QStringLiteral("7");
            times.push_back(bench::seconds([&] { capture->form()->edCaptura->setText(code); }));
        }
        marked = capture->form()->edFardosEmbarcados->text();
        capture->form()->btnRetornar->click();
    });
    form.form()->btnAbrirCarga1->click();
    if (boxes.shown != 0 || times.size() != static_cast<std::size_t>(scans)) {
        std::fprintf(stderr, "the lookups did not end as expected (%d boxes)\n", boxes.shown);
        return 1;
    }
    std::printf("%.9f %s\n", bench::median(times), qPrintable(marked));
    return 0;
}
#else
// The barcode-lookup build's scan on a database of the same size, in a child
// process of that build; seconds per scan, or a negative value.
double lookupFigure(int blocks, int perBlock, int scans)
{
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("FARDOS_EMBLOCADOS.xml");
    if (!bench::run(QStringLiteral(GEN_EMBLOCADOS),
            { file, "--blocks", QString::number(blocks), "--bales-per-block", QString::number(perBlock),
                "--machine-blanks" })
        || !bench::run(QStringLiteral(GEN_RETAGUARDA), { file, QDir(dir.path()).filePath("retaguarda.db") }))
        return -1;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(BENCH_CODIGOBARRAS),
        { dir.path(), QString::number(blocks), QString::number(perBlock), QString::number(scans) });
    child.waitForFinished(-1);
    const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || out.size() != 2 || out[1].toInt() < scans)
        return -1;
    return out[0].toDouble();
}
#endif

#if !EMBLOCAMENTO_CODIGO_BARRAS
// Free reading from the first block, then a code that is in no block: the
// handler seeks it through every block of the list.
double freeReadingSearch(emblocamento::TdfmPrincipal &form)
{
    double elapsed = 0;
    form.mdCargas()->first();
    QTimer::singleShot(0, [&] {
        auto *capture = emblocamento::dfmCarga;
        elapsed = bench::seconds([&] { capture->form()->edCaptura->setText("78912345000000099999997"); });
        capture->form()->btnRetornar->click();
    });
    form.form()->btnAbrirCarga1->click();
    return elapsed;
}

int memoryRun(const QString &dir)
{
    const double before = bench::statusBytes("VmRSS");
    auto form = std::make_unique<emblocamento::TdfmPrincipal>(dir);
    form->FormCreate();
    const double held = bench::statusBytes("VmRSS");
    std::printf("%.0f %.0f %.0f\n", before, held, bench::statusBytes("VmHWM"));
    return 0;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    toolkit::ui::Application app(argc, argv);
#if EMBLOCAMENTO_CODIGO_BARRAS
    return lookupRun(app, app.arguments());
#else
    QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--memory")
        return memoryRun(args[2]);

    int bales = 200000, blocks = 2000, runs = 3;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--bales")
            bales = args[i + 1].toInt();
        else if (args[i] == "--blocks")
            blocks = args[i + 1].toInt();
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
    }

    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("FARDOS_EMBLOCADOS.xml");
    if (!bench::run(QStringLiteral(GEN_EMBLOCADOS),
                    {file, "--blocks", QString::number(blocks), "--bales-per-block", QString::number(bales / blocks)})) {
        std::fprintf(stderr, "could not generate the file\n");
        return 1;
    }
    const double size = static_cast<double>(QFileInfo(file).size());
    std::printf("file: %d bales in %d blocks, %.1f MB\n", bales, blocks, size / 1e6);

    const double xmllint = bench::medianOf(runs, [&] {
        if (!bench::run("xmllint", {"--noout", file}))
            std::fprintf(stderr, "xmllint failed\n");
    });

    std::unique_ptr<emblocamento::TdfmPrincipal> form;
    const double load = bench::medianOf(runs, [&] {
        form = std::make_unique<emblocamento::TdfmPrincipal>(dir.path());
        form->FormCreate();
    });
    if (form->mdFardos()->recordCount() != bales || form->mdCargas()->recordCount() != blocks) {
        std::fprintf(stderr, "load incomplete: %d bales, %d blocks\n", form->mdFardos()->recordCount(),
                     form->mdCargas()->recordCount());
        return 1;
    }
    const double write = bench::medianOf(runs, [&] { form->GravaXML(); });

    SilentBoxes boxes;
    SilentSound sound;
    app.setMessageBoxes(&boxes);
    app.setSoundPlayer(&sound);
    std::vector<double> searches;
    for (int i = 0; i < runs; ++i)
        searches.push_back(freeReadingSearch(*form));
    const double search = bench::median(searches);
    if (boxes.shown != runs || emblocamento::dfmCarga->mdFardosCarga()->recordCount() != bales / blocks) {
        std::fprintf(stderr, "the search did not end as expected (%d boxes)\n", boxes.shown);
        return 1;
    }

    std::printf("xmllint --noout: %8.1f ms\n", xmllint * 1e3);
    std::printf("start-up load:   %8.1f ms   ratio %.2f (goal <= 0.5)\n", load * 1e3, load / xmllint);
    std::printf("GravaXML:        %8.1f ms   ratio %.2f (goal <= 0.3)\n", write * 1e3, write / xmllint);
    std::printf("free-reading search of a code in no block: %8.1f ms   ratio to the load %.2f (goal <= 0.5)\n",
                search * 1e3, search / load);
    const int scans = std::min(blocks, 200);
    const double lookup = lookupFigure(blocks, bales / blocks, scans);
    if (lookup < 0)
        std::fprintf(stderr, "the barcode-lookup run failed\n");
    else
        std::printf("barcode-lookup build, free-reading scan (lookup of the code in a %d-bale database, append of its "
                    "block, mark), median of %d: %8.3f ms   ratio to the load %.4f, to the search above %.4f\n",
            bales, scans, lookup * 1e3, lookup / load, lookup / search);

    form.reset();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--memory", dir.path()});
    child.waitForFinished(-1);
    const QList<QByteArray> m = child.readAllStandardOutput().trimmed().split(' ');
    if (m.size() == 3) {
        const double before = m[0].toDouble(), held = m[1].toDouble(), peak = m[2].toDouble();
        std::printf("memory: file %.1f MB, process before load %.1f MB, holding the store %.1f MB, peak %.1f MB\n",
                    size / 1e6, before / 1e6, held / 1e6, peak / 1e6);
        std::printf("resident while holding the store / file size: %.2f (goal <= 3); peak / file size: %.2f\n",
                    held / size, peak / size);
    }
    return 0;
#endif
}

// The blocking collector on a 200,000-bale exchange file, its records
// shuffled and in the index order: the cold start-up to the shown list, the
// start-up load alone, GravaXML with its flush and the strict pass's share,
// each from fresh processes paired with `xmllint --stream --noout` of the same
// file; then a free-reading search and the barcode-lookup build's
// free-reading scan on a back-office database of as many bales.
//   bench_emblocamento [--runs R]
// Built on the barcode-lookup build (bench_emblocamento_codigobarras DIR
// BLOCKS PER-BLOCK SCANS) it is the child that times the lookups.
#include "uCarga.h"
#include "uPrincipal.h"
#include "uSplach.h"
#include "ui_uCarga.h"
#include "ui_uPrincipal.h"

#include "benchmain.h"
#include "toolkit/data/memtable.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/sound.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

constexpr int bales = 200000, blocks = 2000;

// The search for a code in no block runs to its end without anyone to answer
// the box that says so.
class SilentBoxes final : public toolkit::ui::MessageBoxes
{
public:
    toolkit::ui::Answer show(const QString &text, const QString &, toolkit::ui::Icon, toolkit::ui::Buttons) override
    {
        ++shown;
        last = text;
        return toolkit::ui::Answer::Ok;
    }
    int shown = 0;
    QString last;
};

class SilentSound final : public toolkit::ui::SoundPlayer
{
public:
    void playAsync(const QString &) override { }
};

std::unique_ptr<emblocamento::TdfmPrincipal> form;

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
                "--machine-blanks", "--shuffled" })
        || !bench::run(QStringLiteral(GEN_RETAGUARDA), { file, QDir(dir.path()).filePath("retaguarda.db") }))
        return -1;
    const bench::ProcessRun r = bench::runProcess(QStringLiteral(BENCH_CODIGOBARRAS),
        { dir.path(), QString::number(blocks), QString::number(perBlock), QString::number(scans) });
    const std::vector<double> out = bench::numbers(r.output);
    if (bench::failed(r, "the barcode-lookup build", 0) || out.size() != 2 || out[1] < scans)
        return -1;
    return out[0];
}
#endif

#if !EMBLOCAMENTO_CODIGO_BARRAS
// Free reading from the first block, then a code that is in no block: the
// handler seeks it through every block of the list and says it found none.
// A negative value when it did not end so.
double freeReadingSearch(emblocamento::TdfmPrincipal &principal, SilentBoxes &boxes)
{
    const int shown = boxes.shown;
    double elapsed = 0;
    principal.mdCargas()->first();
    QTimer::singleShot(0, [&] {
        auto *capture = emblocamento::dfmCarga;
        elapsed = bench::seconds([&] { capture->form()->edCaptura->setText("78912345000000099999997"); });
        capture->form()->btnRetornar->click();
    });
    principal.form()->btnAbrirCarga1->click();
    if (boxes.shown != shown + 1 || !boxes.last.contains(QLatin1String("NENHUM bloco")))
        return -1;
    return elapsed;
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
    app.setTitle(QStringLiteral("Emblocamento de Fardos"));
    SilentBoxes boxes;
    SilentSound sound;

    bench::Collector c;
    c.exchangeFile = "FARDOS_EMBLOCADOS.xml";
    c.bales = bales;
    c.startupGoal = 1.25;
    c.generator = QStringLiteral(GEN_EMBLOCADOS);
    c.generatorArgs = { "--blocks", QString::number(blocks), "--bales-per-block", QString::number(bales / blocks) };
    c.startUp = [&](const QString &dir) {
        // The program's main(), up to its main form shown with the block list.
        using namespace emblocamento;
        dfmSplash = new TdfmSplash;
        dfmSplash->show();
        dfmSplash->repaint();
        toolkit::ui::processMessages();
        auto *principal = new TdfmPrincipal(dir);
        toolkit::ui::guard([principal] { principal->FormCreate(); });
        dfmSplash->close();
        delete dfmSplash;
        dfmSplash = nullptr;
        principal->show();
        principal->repaint();
        toolkit::ui::processMessages();
        if (principal->mdCargas()->recordCount() != blocks)
            std::exit(1);
    };
    c.load = [](const QString &dir) {
        form = std::make_unique<emblocamento::TdfmPrincipal>(dir);
        form->FormCreate();
        return form->mdFardos()->recordCount();
    };
    c.write = [] { form->GravaXML(); };
    c.extra = [&](const QString &dir, QString &lines) {
        app.setMessageBoxes(&boxes);
        app.setSoundPlayer(&sound);
        form = std::make_unique<emblocamento::TdfmPrincipal>(dir);
        form->FormCreate();
        std::vector<double> searches;
        for (int i = 0; i < 5; ++i) {
            searches.push_back(freeReadingSearch(*form, boxes));
            if (searches.back() < 0) {
                lines = QStringLiteral("the free-reading search did not end with its box (%1 boxes, the last: %2)")
                            .arg(boxes.shown)
                            .arg(boxes.last);
                return false;
            }
        }
        const double search = bench::median(searches);
        lines = QStringLiteral("free-reading search of a code in no block (after the load, in one process): "
                               "%1 ms\n")
                    .arg(search * 1e3, 0, 'f', 1);
        const int scans = 200;
        const double lookup = lookupFigure(blocks, bales / blocks, scans);
        if (lookup < 0) {
            lines = QStringLiteral("the barcode-lookup run failed");
            return false;
        }
        lines += QStringLiteral("barcode-lookup build, free-reading scan (lookup of the code in a %1-bale database, "
                                "append of its block, mark), median of %2: %3 ms, %4 x the search above")
                     .arg(bales)
                     .arg(scans)
                     .arg(lookup * 1e3, 0, 'f', 3)
                     .arg(lookup / search, 0, 'f', 4);
        return true;
    };
    const int rc = bench::drive(app.arguments(), c);
    form.reset(); // before the application goes
    return rc;
#endif
}

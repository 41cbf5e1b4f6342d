// The blocking collector on a 200,000-bale exchange file: the cold start-up
// to the shown list, the start-up load alone, GravaXML with its flush and the
// strict pass's share, each from fresh processes beside
// `xmllint --stream --noout` of the same file; then a free-reading search.
//   bench_emblocamento [--runs R]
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
    void playAsync(const QString &) override { }
};

std::unique_ptr<emblocamento::TdfmPrincipal> form;

// Free reading from the first block, then a code that is in no block: the
// handler seeks it through every block of the list.
double freeReadingSearch(emblocamento::TdfmPrincipal &principal)
{
    double elapsed = 0;
    principal.mdCargas()->first();
    QTimer::singleShot(0, [&] {
        auto *capture = emblocamento::dfmCarga;
        elapsed = bench::seconds([&] { capture->form()->edCaptura->setText("78912345000000099999997"); });
        capture->form()->btnRetornar->click();
    });
    principal.form()->btnAbrirCarga1->click();
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    toolkit::ui::Application app(argc, argv);
    app.setTitle(QStringLiteral("Emblocamento de Fardos"));
    SilentBoxes boxes;
    SilentSound sound;

    bench::Collector c;
    c.exchangeFile = "FARDOS_EMBLOCADOS.xml";
    c.bales = bales;
    c.generate = [](const QString &path) {
        return bench::run(QStringLiteral(GEN_EMBLOCADOS),
            { path, "--blocks", QString::number(blocks), "--bales-per-block", QString::number(bales / blocks) });
    };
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
    c.extra = [&](const QString &dir) {
        app.setMessageBoxes(&boxes);
        app.setSoundPlayer(&sound);
        form = std::make_unique<emblocamento::TdfmPrincipal>(dir);
        form->FormCreate();
        std::vector<double> searches;
        for (int i = 0; i < 5; ++i)
            searches.push_back(freeReadingSearch(*form));
        return QStringLiteral("free-reading search of a code in no block (after the load, in one process): %1 ms")
            .arg(bench::median(searches) * 1e3, 0, 'f', 1);
    };
    const int rc = bench::drive(app.arguments(), c);
    form.reset(); // before the application goes
    return rc;
}

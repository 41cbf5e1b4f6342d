// The shipping collector on a 200,000-bale exchange file, its records
// shuffled and in the index order: the cold start-up to the shown list, the
// start-up load alone, GravaXML with its flush and the strict pass's share,
// each from fresh processes paired with `xmllint --stream --noout` of the
// same file.
//   bench_embarque [--runs R]
#include "uPrincipal.h"
#include "uSplach.h"

#include "benchmain.h"
#include "toolkit/data/memtable.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/ui/screen.h"

#include <memory>

namespace {

constexpr int bales = 200000, loads = 2000;

std::unique_ptr<embarque::TdfmPrincipal> form;

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    toolkit::ui::Application app(argc, argv);
    app.setTitle(QStringLiteral("Embarque de Fardos"));

    bench::Collector c;
    c.exchangeFile = "FARDOS_EMBARCADOS.xml";
    c.bales = bales;
    c.startupGoal = 1.0;
    c.generator = QStringLiteral(GEN_EMBARCADOS);
    c.generatorArgs = { "--loads", QString::number(loads), "--bales-per-load", QString::number(bales / loads) };
    c.startUp = [](const QString &dir) {
        // The program's main(), up to its main form shown with the load list.
        embarque::initResources();
        embarque::frmSplash = new embarque::TfrmSplash;
        embarque::frmSplash->show();
        embarque::frmSplash->repaint();
        toolkit::ui::processMessages();
        embarque::dfmPrincipal = new embarque::TdfmPrincipal(dir);
        toolkit::ui::guard([] { embarque::dfmPrincipal->FormCreate(); });
        embarque::frmSplash->close();
        delete embarque::frmSplash;
        embarque::frmSplash = nullptr;
        embarque::dfmPrincipal->show();
        embarque::dfmPrincipal->repaint();
        toolkit::ui::processMessages();
        if (embarque::dfmPrincipal->mdCargas->recordCount() != loads)
            std::exit(1);
    };
    c.load = [](const QString &dir) {
        form = std::make_unique<embarque::TdfmPrincipal>(dir);
        form->FormCreate();
        return form->baleStore().recordCount();
    };
    c.write = [] { form->GravaXML(); };
    const int rc = bench::drive(app.arguments(), c);
    form.reset(); // before the application goes
    return rc;
}

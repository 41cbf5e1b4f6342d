// The shipping collector on a large exchange file: the start-up load through
// the main form's own creation handler and the rewrite of the whole store,
// beside `xmllint --noout` of the same file, all in one run.
//   bench_embarque [--bales N] [--loads M] [--runs R]
#include "uPrincipal.h"

#include "benchutil.h"
#include "toolkit/data/memtable.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A box during the benchmark means the load went wrong: say so and go on.
class PrintedBoxes final : public toolkit::ui::MessageBoxes
{
public:
    toolkit::ui::Answer show(
        const QString &text, const QString &caption, toolkit::ui::Icon, toolkit::ui::Buttons buttons) override
    {
        std::fprintf(stderr, "box \"%s\": %s\n", qPrintable(caption), qPrintable(text));
        ++count;
        return buttons == toolkit::ui::Buttons::YesNo ? toolkit::ui::Answer::No : toolkit::ui::Answer::Ok;
    }
    int count = 0;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    toolkit::ui::Application app(argc, argv);
    PrintedBoxes boxes;
    app.setMessageBoxes(&boxes);

    const QStringList args = app.arguments();
    int bales = 200000, loads = 2000, runs = 3;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--bales")
            bales = args[i + 1].toInt();
        else if (args[i] == "--loads")
            loads = args[i + 1].toInt();
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
    }

    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath("FARDOS_EMBARCADOS.xml");
    if (!bench::run(QStringLiteral(GEN_EMBARCADOS),
            { file, "--loads", QString::number(loads), "--bales-per-load", QString::number(bales / loads) })) {
        std::fprintf(stderr, "could not generate the file\n");
        return 1;
    }
    const QByteArray generated = readAll(file);
    std::printf("file: %d bales in %d loads, %.1f MB\n", bales, loads, generated.size() / 1e6);

    // Each run times xmllint and then the load, so that both see the machine in the same state.
    std::vector<double> xmllintTimes, loadTimes;
    std::unique_ptr<embarque::TdfmPrincipal> form;
    for (int run = 0; run < runs; ++run) {
        xmllintTimes.push_back(bench::seconds([&] {
            if (!bench::run("xmllint", { "--noout", file }))
                std::fprintf(stderr, "xmllint failed\n");
        }));
        form.reset();
        loadTimes.push_back(bench::seconds([&] {
            form = std::make_unique<embarque::TdfmPrincipal>(dir.path());
            form->FormCreate();
        }));
    }
    const double xmllint = bench::median(xmllintTimes);
    const double load = bench::median(loadTimes);
    if (boxes.count > 0 || form->baleStore().recordCount() != bales || form->mdCargas->recordCount() != loads) {
        std::fprintf(stderr, "load incomplete: %d bales, %d loads\n", form->baleStore().recordCount(),
            form->mdCargas->recordCount());
        return 1;
    }
    const double write = bench::medianOf(runs, [&] { form->GravaXML(); });
    const bool same = readAll(file) == generated;

    std::printf("xmllint --noout: %8.1f ms\n", xmllint * 1e3);
    std::printf("start-up load:   %8.1f ms   ratio %.2f (goal <= 0.6)\n", load * 1e3, load / xmllint);
    std::printf("GravaXML:        %8.1f ms   ratio %.2f (goal <= 0.4)\n", write * 1e3, write / xmllint);
    std::printf("rewrite identical to the generated file: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}

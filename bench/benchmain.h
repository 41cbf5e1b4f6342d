#pragma once

// The benchmark of a collector: the parent generates the exchange file twice,
// its records shuffled (as files come) and in the index order, and for each
// runs, pair by pair, the yardstick and this program again as a child in each
// of its modes, every run a fresh process; it prints the spread of the
// ratios, each beside its goal. Any run that fails (an exit code but
// success, a message box, a rewrite that is not the file) fails the
// benchmark, which then prints no figure.
//   --startup DIR      the program's own start-up, splash to the shown list
//   --load DIR         the start-up load alone (timed inside the fresh process)
//   --write DIR [SORTED] the load, then GravaXML (its output must be SORTED,
//                      the file in the index order; without it the file read),
//                      then the flush alone: the atomic write, sync and rename
//                      of the file's bytes, prepared beforehand (which also
//                      restores the file)
//   --check DIR        the strict single pass alone and a lenient tree parse
//                      (pugixml, no checks) of the same text in memory
//   --extra DIR        what the collector adds (its lines of figures)

#include "benchutil.h"

#include "toolkit/ui/application.h"
#include "toolkit/ui/messageboxes.h"
#include "toolkit/xml/collectorwriter.h"
#include "toolkit/xml/reader.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace bench {

struct Collector
{
    const char *exchangeFile; // its name in the program's folder
    QString generator; // the program that writes the file, and its arguments after the file's path
    QStringList generatorArgs;
    std::function<void(const QString &dir)> startUp; // as main() does, up to the shown list
    std::function<int(const QString &dir)> load; // FormCreate on a new main form; the bales it holds
    std::function<void()> write; // GravaXML of the form last loaded
    int bales;
    double startupGoal; // cold start-up over the yardstick
    // Lines of its own into `lines`; false (and why in `lines`) when a run failed.
    std::function<bool(const QString &dir, QString &lines)> extra;
};

// Goals shared by both collectors.
constexpr double writeGoal = 0.5; // GravaXML with its flush over the yardstick
constexpr double peakGoal = 1.2; // the start-up's peak resident memory over the file

// A box during a timed run means the run went wrong: say so and fail.
class FailingBoxes final : public toolkit::ui::MessageBoxes
{
public:
    toolkit::ui::Answer show(const QString &text, const QString &caption, toolkit::ui::Icon, toolkit::ui::Buttons) override
    {
        std::fprintf(stderr, "box \"%s\": %s\n", qPrintable(caption), qPrintable(text));
        std::exit(1);
    }
};

inline int childMode(const QStringList &args, const Collector &c)
{
    static FailingBoxes boxes;
    toolkit::ui::Application::instance()->setMessageBoxes(&boxes);
    const QString &mode = args[1], &dir = args[2];
    const QString path = QDir(dir).filePath(QString::fromLatin1(c.exchangeFile));
    if (mode == QLatin1String("--startup")) {
        c.startUp(dir);
        std::printf("%.0f\n", peakResident());
        return 0;
    }
    if (mode == QLatin1String("--load")) {
        int bales = 0;
        const double t = seconds([&] { bales = c.load(dir); });
        std::printf("%.6f %d\n", t, bales);
        return bales == c.bales ? 0 : 1;
    }
    if (mode == QLatin1String("--write")) {
        const QByteArray before = readFile(path);
        const QByteArray sorted = args.size() > 3 ? readFile(args[3]) : before;
        const std::string prepared(before.constData(), static_cast<std::size_t>(before.size()));
        if (c.load(dir) != c.bales)
            return 1;
        const double write = seconds([&] { c.write(); });
        const bool same = readFile(path) == sorted;
        const double flush = seconds([&] { toolkit::xml::writeFileAtomically(path, prepared); });
        std::printf("%.6f %.6f %d\n", write, flush, same ? 1 : 0);
        if (!same)
            std::fprintf(stderr, "GravaXML did not write the file read, in the index order\n");
        return same ? 0 : 1;
    }
    if (mode == QLatin1String("--check")) {
        const QByteArray text = readFile(path);
        const double strict = seconds(
            [&] { toolkit::xml::Reader(text.constData(), static_cast<std::size_t>(text.size()), path).check(); });
        QByteArray copy(text.constData(), text.size());
        pugi::xml_document doc;
        bool parsed = false;
        const double lenient = seconds([&] {
            parsed = doc.load_buffer_inplace(copy.data(), static_cast<std::size_t>(copy.size()),
                pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration
                    | pugi::parse_doctype,
                pugi::encoding_utf8);
        });
        if (!parsed) {
            std::fprintf(stderr, "lenient parse failed\n");
            return 1;
        }
        std::printf("%.6f %.6f\n", strict, lenient);
        return 0;
    }
    if (mode == QLatin1String("--extra") && c.extra) {
        QString lines;
        const bool ok = c.extra(dir, lines);
        std::fprintf(ok ? stdout : stderr, "%s\n", qPrintable(lines));
        return ok ? 0 : 1;
    }
    return 2;
}

// The figures of one file over the runs; false when a run failed.
inline bool measure(const QString &dir, const QString &sorted, int runs, const Collector &c, Series &s)
{
    const QString path = QDir(dir).filePath(QString::fromLatin1(c.exchangeFile));
    const QByteArray original = readFile(path);
    const double size = static_cast<double>(original.size());
    for (int i = 0; i < runs; ++i) {
        ProcessRun y1, up, y2, load, y3, write;
        pair(i, [&] { y1 = yardstick({ path }); }, [&] { up = child({ QStringLiteral("--startup"), dir }); });
        pair(i, [&] { y2 = yardstick({ path }); }, [&] { load = child({ QStringLiteral("--load"), dir }); });
        pair(i, [&] { y3 = yardstick({ path }); },
            [&] { write = child({ QStringLiteral("--write"), dir, sorted }); });
        const ProcessRun check = child({ QStringLiteral("--check"), dir });
        if (failed(y1, "the yardstick", i) || failed(up, "the start-up", i) || failed(y2, "the yardstick", i)
            || failed(load, "the load", i) || failed(y3, "the yardstick", i) || failed(write, "GravaXML", i)
            || failed(check, "the strict pass", i))
            return false;
        const std::vector<double> p = numbers(up.output), l = numbers(load.output), w = numbers(write.output),
                                  k = numbers(check.output);
        if (p.size() != 1 || l.size() != 2 || w.size() != 3 || k.size() != 2) {
            std::fprintf(stderr, "bench: run %d printed no figures; no figures\n", i + 1);
            return false;
        }
        if (readFile(path) != original) {
            std::fprintf(stderr, "bench: run %d left the exchange file changed; no figures\n", i + 1);
            return false;
        }
        for (const ProcessRun *y : { &y1, &y2, &y3 })
            s.add("xmllint", y->wall);
        s.add("startup", up.wall);
        s.add("startupRatio", up.wall / y1.wall);
        s.add("startupPeak", p[0]);
        s.add("startupPeakRatio", p[0] / size);
        s.add("load", l[0]);
        s.add("loadRatio", l[0] / y2.wall);
        s.add("write", w[0]);
        s.add("writeRatio", w[0] / y3.wall);
        s.add("flush", w[1]);
        s.add("flushShare", w[1] / w[0]);
        s.add("flushRatio", w[1] / y3.wall);
        s.add("strictShare", k[0] / l[0]);
        s.add("lenientShare", k[1] / l[0]);
    }
    return true;
}

inline void print(const char *title, const Series &s, const Collector &c)
{
    const auto ms = [&](const char *name) { return format(s.spread(name), 1e3, 0) + QStringLiteral(" ms"); };
    const auto ratio = [&](const char *name) { return format(s.spread(name)); };
    const auto percent = [&](const char *name) { return format(s.spread(name), 100, 0) + QStringLiteral(" %"); };
    std::printf("%s\n", title);
    std::printf("  yardstick, xmllint --stream --noout:     %s\n", qPrintable(ms("xmllint")));
    std::printf("  cold start-up to the shown list:         %s  ratio %s  %s\n", qPrintable(ms("startup")),
        qPrintable(ratio("startupRatio")), qPrintable(goal(s.median("startupRatio"), c.startupGoal)));
    std::printf("    its peak resident memory:              %s MB = %s x the file  %s\n",
        qPrintable(format(s.spread("startupPeak"), 1e-6, 1)), qPrintable(ratio("startupPeakRatio")),
        qPrintable(goal(s.median("startupPeakRatio"), peakGoal)));
    std::printf("  start-up load alone, timed inside:       %s  ratio %s\n", qPrintable(ms("load")),
        qPrintable(ratio("loadRatio")));
    std::printf("  GravaXML with its flush:                 %s  ratio %s  %s\n", qPrintable(ms("write")),
        qPrintable(ratio("writeRatio")), qPrintable(goal(s.median("writeRatio"), writeGoal)));
    std::printf("    the flush alone (atomic write, sync and rename of bytes prepared beforehand): %s  ratio %s, "
                "%s of GravaXML\n",
        qPrintable(ms("flush")), qPrintable(ratio("flushRatio")), qPrintable(percent("flushShare")));
    std::printf("    its output was the file in the index order, byte for byte, in every run\n");
    std::printf("  strict single pass alone:                %s of the load; a lenient tree parse without the "
                "checks (pugixml): %s\n",
        qPrintable(percent("strictShare")), qPrintable(percent("lenientShare")));
}

inline int drive(const QStringList &args, const Collector &c)
{
    if (args.size() >= 3 && args[1].startsWith(QLatin1String("--")) && args[1] != QLatin1String("--runs"))
        return childMode(args, c);
    int runs = 5;
    for (int i = 1; i + 1 < args.size(); i += 2)
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(5, args[i + 1].toInt());

    QTemporaryDir dir;
    const QString shuffledDir = dir.filePath(QStringLiteral("shuffled")), sortedDir = dir.filePath(QStringLiteral("sorted"));
    const QString shuffled = QDir(shuffledDir).filePath(QString::fromLatin1(c.exchangeFile));
    const QString sorted = QDir(sortedDir).filePath(QString::fromLatin1(c.exchangeFile));
    if (!QDir().mkpath(shuffledDir) || !QDir().mkpath(sortedDir)
        || !run(c.generator, QStringList { shuffled } + c.generatorArgs + QStringList { QStringLiteral("--shuffled") })
        || !run(c.generator, QStringList { sorted } + c.generatorArgs)) {
        std::fprintf(stderr, "bench: could not generate the files\n");
        return 1;
    }
    std::printf("file: %d bales, %.1f MB; %d pairs of fresh processes (the program, the yardstick) per figure, "
                "ratios taken pair by pair: median (min-max)\n",
        c.bales, static_cast<double>(QFileInfo(shuffled).size()) / 1e6, runs);
    printMachine("at the start");

    Series shuffledFigures, sortedFigures;
    if (!measure(shuffledDir, sorted, runs, c, shuffledFigures) || !measure(sortedDir, sorted, runs, c, sortedFigures))
        return 1;
    QByteArray extra;
    if (c.extra) {
        const ProcessRun e = child({ QStringLiteral("--extra"), shuffledDir });
        if (failed(e, "the collector's own figures", 0))
            return 1;
        extra = e.output;
    }
    print("records shuffled (a fixed seed), as files come:", shuffledFigures, c);
    print("records in the index order:", sortedFigures, c);
    std::printf("%s", extra.constData());
    printMachine("at the end");
    return 0;
}

} // namespace bench

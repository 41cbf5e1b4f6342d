#pragma once

// The benchmark of a collector: the parent generates the exchange file and
// runs, pair by pair, the yardstick and this program again as a child in
// each of its modes, every run a fresh process; it prints the medians as
// ratios to the yardstick.
//   --startup DIR  the program's own start-up, splash to the shown list
//   --load DIR     the start-up load alone (timed inside the fresh process)
//   --write DIR    the load, then GravaXML, then the atomic write of the same
//                  bytes alone (the flush: write, sync, rename)
//   --check DIR    the strict single pass alone and a lenient tree parse
//                  (pugixml, no checks) of the same text in memory
//   --extra DIR    what the collector adds (its line of figures)

#include "benchutil.h"

#include "toolkit/xml/collectorwriter.h"
#include "toolkit/xml/reader.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pugixml.hpp>

#include <cstdio>
#include <functional>

namespace bench {

struct Collector
{
    const char *exchangeFile; // its name in the program's folder
    std::function<bool(const QString &path)> generate;
    std::function<void(const QString &dir)> startUp; // as main() does, up to the shown list
    std::function<int(const QString &dir)> load; // FormCreate on a new main form; the bales it holds
    std::function<void()> write; // GravaXML of the form last loaded
    int bales;
    std::function<QString(const QString &dir)> extra; // a line of its own, or empty
};

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline int childMode(const QString &mode, const QString &dir, const Collector &c)
{
    const QString path = QDir(dir).filePath(QString::fromLatin1(c.exchangeFile));
    if (mode == QLatin1String("--startup")) {
        c.startUp(dir);
        return 0;
    }
    if (mode == QLatin1String("--load")) {
        int bales = 0;
        const double t = seconds([&] { bales = c.load(dir); });
        std::printf("%.6f %d\n", t, bales);
        return bales == c.bales ? 0 : 1;
    }
    if (mode == QLatin1String("--write")) {
        if (c.load(dir) != c.bales)
            return 1;
        const QByteArray before = fileBytes(path);
        const double write = seconds([&] { c.write(); });
        const QByteArray written = fileBytes(path);
        const double flush = seconds([&] { toolkit::xml::writeFileAtomically(path, written.toStdString()); });
        std::printf("%.6f %.6f %d\n", write, flush, written == before ? 1 : 0);
        return 0;
    }
    if (mode == QLatin1String("--check")) {
        const QByteArray text = fileBytes(path);
        const double strict = seconds(
            [&] { toolkit::xml::Reader(text.constData(), static_cast<std::size_t>(text.size()), path).check(); });
        QByteArray copy(text.constData(), text.size());
        pugi::xml_document doc;
        const double lenient = seconds([&] {
            if (!doc.load_buffer_inplace(copy.data(), static_cast<std::size_t>(copy.size()),
                    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration
                        | pugi::parse_doctype,
                    pugi::encoding_utf8))
                std::fprintf(stderr, "lenient parse failed\n");
        });
        std::printf("%.6f %.6f\n", strict, lenient);
        return 0;
    }
    if (mode == QLatin1String("--extra")) {
        std::printf("%s\n", qPrintable(c.extra(dir)));
        return 0;
    }
    return 2;
}

inline int drive(const QStringList &args, const Collector &c)
{
    if (args.size() == 3 && args[1].startsWith(QLatin1String("--")) && args[1] != QLatin1String("--runs"))
        return childMode(args[1], args[2], c);
    int runs = 5;
    for (int i = 1; i + 1 < args.size(); i += 2)
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(5, args[i + 1].toInt());

    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QString::fromLatin1(c.exchangeFile));
    if (!c.generate(path)) {
        std::fprintf(stderr, "could not generate the file\n");
        return 1;
    }
    const double size = static_cast<double>(QFileInfo(path).size());
    std::printf(
        "file: %d bales, %.1f MB; %d fresh processes of each kind, medians (min-max)\n", c.bales, size / 1e6, runs);

    Series s;
    bool same = true;
    bool failed = false;
    for (int run = 0; run < runs && !failed; ++run) {
        const ProcessRun y = yardstick(path);
        const ProcessRun up = child({ QStringLiteral("--startup"), dir.path() });
        const ProcessRun load = child({ QStringLiteral("--load"), dir.path() });
        const ProcessRun write = child({ QStringLiteral("--write"), dir.path() });
        const ProcessRun check = child({ QStringLiteral("--check"), dir.path() });
        failed = !y.ok || !up.ok || !load.ok || !write.ok || !check.ok;
        s.add("xmllint", y.wall);
        s.add("startup", up.wall);
        s.add("startupRatio", up.wall / y.wall);
        s.add("startupPeak", up.peakBytes);
        s.add("load", numbers(load.output).at(0));
        s.add("loadRatio", numbers(load.output).at(0) / y.wall);
        const std::vector<double> w = numbers(write.output);
        s.add("write", w.at(0));
        s.add("writeRatio", w.at(0) / y.wall);
        s.add("flushShare", w.at(1) / w.at(0));
        same = same && w.at(2) == 1;
        const std::vector<double> k = numbers(check.output);
        s.add("strictShare", k.at(0) / numbers(load.output).at(0));
        s.add("lenientShare", k.at(1) / numbers(load.output).at(0));
    }
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const auto ms = [&](const char *name) {
        const auto [lo, hi] = s.range(name);
        return QStringLiteral("%1 ms (%2-%3)")
            .arg(s.median(name) * 1e3, 0, 'f', 0)
            .arg(lo * 1e3, 0, 'f', 0)
            .arg(hi * 1e3, 0, 'f', 0);
    };
    std::printf("yardstick, xmllint --stream --noout:      %s\n", qPrintable(ms("xmllint")));
    std::printf("cold start-up to the shown list:          %s  ratio %.2f (goal <= 1.0)\n", qPrintable(ms("startup")),
        s.median("startupRatio"));
    std::printf("  its peak resident memory:               %.1f MB = %.2f x the file (goal <= 2.5)\n",
        s.median("startupPeak") / 1e6, s.median("startupPeak") / size);
    std::printf(
        "start-up load alone, in a fresh process:  %s  ratio %.2f\n", qPrintable(ms("load")), s.median("loadRatio"));
    std::printf("GravaXML with its flush, fresh process:   %s  ratio %.2f (goal <= 0.5)\n", qPrintable(ms("write")),
        s.median("writeRatio"));
    std::printf("  the flush (write, sync, rename) alone:  %.0f%% of it\n", s.median("flushShare") * 100);
    std::printf("  rewrite identical to the file read:     %s\n", same ? "yes" : "no");
    std::printf("strict single pass alone:                 %.0f%% of the load; a lenient tree parse without the "
                "checks (pugixml): %.0f%%\n",
        s.median("strictShare") * 100, s.median("lenientShare") * 100);
    if (c.extra) {
        const ProcessRun e = child({ QStringLiteral("--extra"), dir.path() });
        std::printf("%s", e.output.constData());
    }
    return 0;
}

} // namespace bench

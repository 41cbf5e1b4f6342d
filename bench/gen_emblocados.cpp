// Writes a FARDOS_EMBLOCADOS.xml for the demo and the benchmarks.
//   gen_emblocados OUT.xml --blocks N --bales-per-block M [--layout collector|desktop] [--demo]
//                  [--machine-blanks] [--shuffled]
// --demo makes a small readable set: a few blocks, some bales already marked,
// the last block closed. --machine-blanks writes machine codes behind blanks
// ("  1") as the barcode-lookup build seeks them, instead of behind zeros.
// --shuffled writes the records in a shuffled order (a fixed seed) instead of
// the index order.
#include "recordorder.h"

#include "toolkit/xml/collectorwriter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Column order of every record: the writer's attribute index c reads records[r][c], so the values
// pushed for each bale below must follow this order of thirteen names.
const QList<QByteArray> fieldNames = {"COD_EMPRESA", "COD_FILIAL", "COD_SAFRA",  "SEQ_FARDOS", "SEQ_BLOCO",
                                      "COD_MAQUINA", "NUM_FARDO",  "PESO_FARDO", "NUM_BLOCO",  "PRODUTOR",
                                      "ENDERECO",    "EMBLOCADO_FISICO", "FECHADO"};

// Five producers and five addresses, picked by block modulo 5, so block 5 repeats block 0's
// producer and address; the accented names are UTF-8 and read with fromUtf8.
const char *producers[] = {"FAZENDA SANTA RITA", "AGROPECUÁRIA BOA ESPERANÇA", "SÍTIO SÃO JOSÉ",
                           "FAZENDA TRÊS IRMÃOS", "COOPERATIVA DO CERRADO"};
const char *addresses[] = {"RODOVIA BR-163 KM 45, ZONA RURAL", "ESTRADA MUNICIPAL 12, S/N",
                           "LINHA 7, LOTE 23", "GLEBA PONTE ALTA", "ROD. MT-130 KM 8"};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: gen_emblocados OUT.xml --blocks N --bales-per-block M [--layout collector|desktop] [--demo] "
                             "[--machine-blanks] [--shuffled]\n");
        return 2;
    }
    const QString out = args[1];
    // Defaults: four blocks of eight bales. A value that is not a number turns into 0 through
    // toInt, which writes a file with no records.
    int blocks = 4, perBlock = 8;
    bool desktop = false, demo = false, blanks = false, shuffled = false;
    for (int i = 2; i < args.size(); ++i) {
        // An option that needs a value but comes last falls through to the unknown-argument error.
        if (args[i] == "--blocks" && i + 1 < args.size())
            blocks = args[++i].toInt();
        else if (args[i] == "--bales-per-block" && i + 1 < args.size())
            perBlock = args[++i].toInt();
        else if (args[i] == "--layout" && i + 1 < args.size())
            desktop = args[++i] == "desktop";
        else if (args[i] == "--demo")
            demo = true;
        else if (args[i] == "--machine-blanks")
            blanks = true;
        else if (args[i] == "--shuffled")
            shuffled = true;
        else {
            std::fprintf(stderr, "gen_emblocados: unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }

    std::vector<QStringList> records;
    // The product is taken in size_t, so large counts do not overflow int.
    records.reserve(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(perBlock));
    // SEQ_FARDOS runs on across blocks, so each bale gets its own value from 100000 up.
    int seqFardos = 100000;
    for (int b = 0; b < blocks; ++b) {
        const int seqBloco = 500 + b;
        const QString producer = QString::fromUtf8(producers[b % 5]);
        const QString address = QString::fromUtf8(addresses[b % 5]);
        // Only with --demo, and only the last block, is FECHADO "S".
        const bool closed = demo && b == blocks - 1;
        for (int i = 0; i < perBlock; ++i) {
            // The first half of a block goes to machine 1 and the second half to machine 2: with 8
            // per block, i 0..3 gives 1 and i 4..7 gives 2.
            const int machine = 1 + (i * 2 / perBlock); // the index order: block, machine, bale
            // Bale numbers are unique across blocks: block 1, i 3, 8 per block gives 1011.
            const int number = 1000 + b * perBlock + i;
            // With --demo the first quarter is marked (i 0 and 1 of 8); otherwise every third bale
            // is (i 0, 3, 6).
            const bool marked = demo ? (i < perBlock / 4) : (i % 3 == 0);
            QStringList v;
            // The machine is padded to three places ("001", or "  1" with blanks) and the number
            // to ten with blanks. The weight is 200 + (number % 57) × 0.35: for 1011 that is 42 ×
            // 0.35, giving "214.7".
            v << "1" << "1" << "2026" << QString::number(seqFardos++) << QString::number(seqBloco)
              << QString::number(machine).rightJustified(3, blanks ? ' ' : '0') << QString::number(number).rightJustified(10, ' ')
              << QString::number(200.0 + (number % 57) * 0.35, 'f', 1) << QString::number(70 + b) << producer << address
              << (marked ? "S" : "N") << (closed ? "S" : "N");
            records.push_back(std::move(v));
        }
    }

    using toolkit::xml::CollectorWriter;
    // Root element EMBLOCAMENTO, one BLOCO element per record.
    CollectorWriter writer("EMBLOCAMENTO", "BLOCO", fieldNames,
        desktop ? CollectorWriter::Layout::Desktop : CollectorWriter::Layout::Collector);
    writer.reserve(records.size());
    // recordOrder gives the indexes 0..n-1 in order, or in the fixed shuffled order.
    for (const std::size_t r : bench::recordOrder(records.size(), shuffled)) {
        for (int c = 0; c < fieldNames.size(); ++c)
            writer.setAttribute(c, records[r][c]);
        // Ends each record after its thirteen attributes are set.
        writer.endElement();
    }
    toolkit::xml::writeFileAtomically(out, writer.finish());
    return 0;
}

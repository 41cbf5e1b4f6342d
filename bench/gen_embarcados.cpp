// Writes a FARDOS_EMBARCADOS.xml for the demo and the benchmarks.
//   gen_embarcados OUT.xml --loads N --bales-per-load M [--layout collector|desktop] [--demo] [--shuffled]
// Loads come two blocks to a shipping order. --demo makes a small readable
// set: the first load's instruction allows only 3 bales, the second has some
// bales loaded already, the third is closed, the fourth has two instructions;
// it prints codes to type into the capture box. --shuffled writes the
// records in a shuffled order (a fixed seed) instead of the index order.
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

// The record's attributes in their order, as the desktop module sets them.
const QList<QByteArray> attributeNames = { "COD_EMPRESA", "COD_FILIAL", "COD_SAFRA", "SEQ_FARDOS", "SEQ_SAIDA",
    "SEQ_BLOCO", "COD_MAQUINA", "NUM_FARDO", "PESO_FARDO", "NUM_BLOCO", "PLACA_VEICULO", "TRANSPORTADOR", "CLIENTE",
    "EMBARCADO", "FECHADA", "INSTRUCAO", "CONTRATO", "DATA_LCTO", "ORDEM", "DESTINO", "TRANSPORTE", "MOTORISTA",
    "PLACA_CAVALO", "PLACA_CARRETA", "PLACA_CARRETA2", "OBS1", "OBS2", "OBS3", "MARCACAO", "COD_TRANSPORTE",
    "SEQ_ENDERECO", "SEQ_INSTRUCAO", "SEQ_CONTRATO", "QTDE_INSTRUCAO" };

// Customer names cycled by load % 5 and read with fromUtf8, so the generated file carries
// multibyte UTF-8 text in its attributes.
const char *clientes[] = { "FIAÇÃO NORDESTE S.A.", "TÊXTIL PAULISTA LTDA", "COTONIFÍCIO SÃO BENTO",
    "TECELAGEM VALE DO ITAJAÍ", "EXPORTADORA PORTO DE SANTOS" };
const char *motoristas[]
    = { "JOSÉ DA SILVA", "MARIA APARECIDA SOUZA", "JOÃO PEREIRA", "ANTÔNIO CARLOS LIMA", "FRANCISCO ALVES" };
const char *destinos[]
    = { "FORTALEZA - CE", "AMERICANA - SP", "BLUMENAU - SC", "SANTOS - SP (EXPORTAÇÃO)", "CAMPINA GRANDE - PB" };
const char *transportes[]
    = { "RODOVIÁRIO SERTÃO LTDA", "TRANSPORTES UNIDOS", "LOGÍSTICA CERRADO", "TRANSCOTTON", "EXPRESSO MATO GROSSO" };

// One record's attribute values as text, matched to attributeNames by position; the write loop
// indexes them up to attributeNames.size(), so the list needs at least that many entries.
struct Bale
{
    std::vector<QString> values; // in attributeNames order
};

// Example: 1850 tenths gives "185.0" in either layout; 1900 gives "190" for the desktop layout and
// "190.0" for the collector.
QString weightText(int tenths, bool desktop)
{
    // The collector writes one decimal always; the desktop module leaves a whole weight without its point.
    if (desktop && tenths % 10 == 0)
        return QString::number(tenths / 10);
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
            "usage: gen_embarcados OUT.xml --loads N --bales-per-load M [--layout collector|desktop] [--demo] "
            "[--shuffled]\n");
        return 2;
    }
    const QString out = args[1];
    // Defaults when no option is given: 4 loads of 8 bales each.
    int loads = 4, perLoad = 8;
    bool desktop = false, demo = false, shuffled = false;
    for (int i = 2; i < args.size(); ++i) {
        // An option missing its value at the end falls through to the unknown-argument error; a
        // value that is not a number reads as 0 and is caught by the check below.
        if (args[i] == "--loads" && i + 1 < args.size())
            loads = args[++i].toInt();
        else if (args[i] == "--bales-per-load" && i + 1 < args.size())
            perLoad = args[++i].toInt();
        else if (args[i] == "--layout" && i + 1 < args.size())
            desktop = args[++i] == "desktop";
        else if (args[i] == "--demo")
            demo = true;
        else if (args[i] == "--shuffled")
            shuffled = true;
        else {
            std::fprintf(stderr, "gen_embarcados: unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (loads < 1 || perLoad < 1) {
        std::fprintf(stderr, "gen_embarcados: --loads and --bales-per-load must be at least 1\n");
        return 2;
    }

    // Bales in the collector's index order: shipping order, block, machine, bale number.
    std::vector<Bale> bales;
    // The cast comes before the multiplication, so the product is computed in size_t rather than
    // int.
    bales.reserve(static_cast<std::size_t>(loads) * perLoad);
    QStringList codes;
    // Pre-incremented per bale, so the first bale gets 700001 and every bale in the file has its
    // own ascending value.
    int seqFardos = 700000;
    for (int load = 0; load < loads; ++load) {
        // Loads 0 and 1 share 12340, loads 2 and 3 share 12350; divided by ten they give the 1234,
        // 1235 printed with the demo codes.
        const int saida = 12340 + (load / 2) * 10; // manifest number 1234, 1235, ...
        const int bloco = 301 + load;
        // Outside the demo, kind is -1, so none of the demo cases below applies and every tenth
        // load (9, 19, ...) is closed instead.
        const int kind = demo ? load % 4 : -1;
        const bool closed = demo ? kind == 2 : load % 10 == 9;
        const QString qtde = kind == 0 ? QStringLiteral("3") : QString::number(perLoad);
        // Example: load 27 gives "QBB1027"; the two letters repeat only after 676 loads.
        const QString placa = QStringLiteral("Q%1%2%3")
                                  .arg(QChar('A' + load % 26))
                                  .arg(QChar('A' + load / 26 % 26))
                                  .arg(1000 + load % 9000);
        const QString plate = QStringLiteral("MTX") + QString::number(1000 + load % 9000);
        for (int j = 0; j < perLoad; ++j) {
            // Three machines share a load; each machine's numbers ascend.
            const int machines = perLoad < 3 ? perLoad : 3;
            // With 8 bales, bales 0-2 go to machine 1, 3-5 to machine 2 and 6-7 to machine 3; with
            // fewer than 3 bales, each bale gets its own machine.
            const int machine = j * machines / perLoad + 1;
            // Unique across loads because each load takes its own run of perLoad numbers.
            const int numero = 100001 + load * perLoad + j;
            // A closed load has every bale loaded; otherwise, outside the demo, bales 0, 7, 14 and
            // so on are loaded.
            const bool loaded = closed || (demo ? kind == 1 && j < 2 : j % 7 == 0);
            // Only the demo's fourth kind of load splits its bales: the second half gets
            // instruction 2.
            const int instrucao = kind == 3 && j >= perLoad / 2 ? 2 : 1;
            // Always 1800 to 2699 tenths, that is 180.0 to 269.9.
            const int tenths = 1800 + (numero * 37) % 900;
            const QString maquina = QStringLiteral("%1").arg(machine, 3, 10, QChar('0'));
            // Padded with leading spaces to ten characters.
            const QString saidaText = QString::number(saida).rightJustified(10);

            Bale b;
            // Entries are in attributeNames order, one per name. OBS2's ampersand must come out
            // escaped to be well-formed XML, and PLACA_CARRETA2 is empty for two loads in three.
            b.values = {
                QStringLiteral("1"),
                QStringLiteral("1"),
                QStringLiteral("2024"),
                QString::number(++seqFardos),
                saidaText,
                QString::number(bloco),
                maquina,
                QString::number(numero).rightJustified(10),
                weightText(tenths, desktop),
                QString::number(5000 + bloco),
                placa,
                QString::fromUtf8(motoristas[load % 5]),
                QString::fromUtf8(clientes[load % 5]),
                QLatin1String(loaded ? "S" : "N"),
                QLatin1String(closed ? "S" : "N"),
                QStringLiteral("IE-%1/%2").arg(saida).arg(instrucao),
                QStringLiteral("CT-%1").arg(2024000 + load),
                QStringLiteral("%1/03/2024").arg(1 + load % 28, 2, 10, QChar('0')),
                QString::number(9000 + load),
                QString::fromUtf8(destinos[load % 5]),
                QString::fromUtf8(transportes[load % 5]),
                QString::fromUtf8(motoristas[load % 5]),
                plate,
                QStringLiteral("CAR") + QString::number(2000 + load % 8000),
                load % 3 == 0 ? QStringLiteral("CAR") + QString::number(3000 + load % 7000) : QString(),
                QStringLiteral("Carregar pela doca %1, conferir lacres").arg(1 + load % 6),
                QStringLiteral("Fardos cobertos com lona & amarrados"),
                instrucao == 2 ? QStringLiteral("Segunda instrução: entrega parcial no destino")
                               : QStringLiteral("Nota fiscal acompanha o motorista"),
                QLatin1String(load % 2 ? "S" : "N"),
                QStringLiteral("%1").arg(1 + load % 40, 3, 10, QChar('0')),
                QString::number(10 + load % 90),
                QString::number(saida * 10 + instrucao),
                QString::number(2024000 + load),
                qtde,
            };
            bales.push_back(std::move(b));
            // Example: load 0, bale 0 on machine "001" with number 100001 gives the code
            // 990011000010.
            if (demo && j < 3)
                codes << QStringLiteral("load %1 (Romaneio %2, block %3): 99%4%5%6")
                             .arg(load + 1)
                             .arg(saida / 10)
                             .arg(bloco)
                             .arg(maquina)
                             .arg(numero, 6, 10, QChar('0'))
                             .arg(j);
        }
    }

    using toolkit::xml::CollectorWriter;
    // The desktop module's layout: declaration with its encoding, root
    // NOTASAIDA, attributes in record order.
    CollectorWriter writer(desktop ? "NOTASAIDA" : "NOTASSAIDAS", "NOTA", attributeNames,
        desktop ? CollectorWriter::Layout::Desktop : CollectorWriter::Layout::Collector);
    writer.reserve(bales.size());
    // The bales vector stays in index order; only the order in which records are written follows
    // the indices from bench::recordOrder.
    for (const std::size_t r : bench::recordOrder(bales.size(), shuffled)) {
        const Bale &b = bales[r];
        for (int i = 0; i < attributeNames.size(); ++i)
            writer.setAttribute(i, b.values[static_cast<std::size_t>(i)]);
        // Closes the record once all its attributes are set by position.
        writer.endElement();
    }
    // A reference to the writer's text, valid while the writer lives, which is up to the end of
    // main.
    const std::string &bytes = writer.finish();
    // A failed write arrives as an exception, reported here with exit code 1 and no demo codes
    // printed.
    try {
        toolkit::xml::writeFileAtomically(out, bytes);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gen_embarcados: %s\n", e.what());
        return 1;
    }
    if (demo) {
        std::printf("codes to type (machine at positions 3-5, bale number at 6-11):\n");
        for (const QString &c : codes)
            std::printf("  %s\n", qPrintable(c));
        // A code that matches no generated bale.
        std::printf("  not in any load: 990099999990\n");
    }
    return 0;
}

// The whole road of the bales, with the three programs' own code: the back
// office's file in the exchange folder, the desktop module's export to a
// handheld mounted as a folder, the collector opening that file in its
// program folder there, marking and closing through its forms, the desktop
// module's import, and the exchange folder's file checked field by field.
#include "runsfixture.h"

#include "embarque/uPrincipal.h"
#include "emblocamento/uPrincipal.h"

#include "toolkit/data/datagrid.h"
#include "toolkit/data/memtable.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace testsupport;
using toolkit::ui::Answer;

namespace {

const QString pronto = QStringLiteral("Pronto!");

QPushButton *button(QWidget &form, const char *name)
{
    auto *b = form.findChild<QPushButton *>(QLatin1String(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

void type(QWidget &capture, const QString &code)
{
    auto *box = capture.findChild<QLineEdit *>(QStringLiteral("edCaptura"));
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, code);
}

// Selects, in a collector's list, the row whose field holds value.
void selectRow(QWidget &main, toolkit::data::MemTable &rows, const QString &field, const QString &value)
{
    const int column = rows.fieldIndex(field);
    ASSERT_GE(column, 0);
    for (int row = 0; row < rows.recordCount(); ++row) {
        if (rows.valueAt(row, column).toString() == value) {
            auto *grid = main.findChild<toolkit::data::DataGrid *>(QStringLiteral("dbgCargas"));
            ASSERT_NE(grid, nullptr);
            grid->selectRow(row);
            ASSERT_EQ(rows.recNo(), row);
            return;
        }
    }
    FAIL() << "no row with " << field.toStdString() << " " << value.toStdString();
}

// Clicks `open` and acts inside each modal form it brings up, in turn; a
// form the script leaves open is left by its "&Retornar".
void throughForms(QPushButton *open, const QList<std::function<void(QWidget &)>> &steps)
{
    std::vector<std::unique_ptr<ModalHelper>> helpers;
    std::function<void(int)> expect = [&](int i) {
        if (i >= steps.size())
            return;
        helpers.push_back(std::make_unique<ModalHelper>([&, i](QWidget *modal) {
            expect(i + 1);
            steps[i](*modal);
            if (modal->isVisible())
                button(*modal, "btnRetornar")->click();
        }));
    };
    expect(0);
    ASSERT_TRUE(open->isEnabled());
    open->click();
    for (const auto &h : helpers)
        EXPECT_TRUE(h->fired());
}

QMap<QString, Record> byFardo(const QString &path)
{
    QMap<QString, Record> out;
    for (const Record &r : readExchangeFile(path).records)
        out.insert(r[QStringLiteral("NUM_FARDO")].trimmed(), r);
    return out;
}

// Every attribute of every record, but the two statuses, as the back office wrote it.
void expectSameButStatuses(const QString &before, const QString &after, const QStringList &statuses)
{
    const QMap<QString, Record> a = byFardo(before);
    const QMap<QString, Record> b = byFardo(after);
    ASSERT_EQ(a.keys(), b.keys());
    for (auto it = a.begin(); it != a.end(); ++it) {
        const Record &now = b[it.key()];
        EXPECT_EQ(now.names, it->names);
        for (const QString &name : it->names) {
            if (statuses.contains(name))
                continue;
            QString expected = (*it)[name];
            // The desktop writes a weight with "." and no fraction for a whole number.
            if (name == QLatin1String("PESO_FARDO"))
                expected = QString::number(expected.replace(QLatin1Char(','), QLatin1Char('.')).toDouble());
            EXPECT_EQ(now[name].toStdString(), expected.toStdString())
                << it.key().toStdString() << " " << name.toStdString();
        }
    }
}

QString statuses(const Record &r, const QStringList &fields)
{
    return r[fields[0]] + r[fields[1]];
}

TEST(EndToEnd, blockingBalesTravelFromTheBackOfficeToTheHandheldAndBack)
{
    RunsFixture f;
    const QString office = QStringLiteral(FIXTURES_DIR "/sincronizador/runs/emblocados_e2e_escritorio.xml");
    writeBytes(f.exchangeFile(sincronizador::BlockingExport), fixture(QStringLiteral("emblocados_e2e_escritorio.xml")));

    ASSERT_EQ(f.run(sincronizador::BlockingExport), QStringList { pronto });

    {
        // The collector on the handheld's program folder.
        emblocamento::TdfmPrincipal collector(f.programFolder(sincronizador::BlockingExport));
        collector.FormCreate();
        collector.show();
        // The closed block of the back office was not sent: two blocks.
        ASSERT_EQ(collector.mdCargas()->recordCount(), 2);
        f.boxes.reset();

        // Block 10: bale 101 marked, then the block closed.
        selectRow(collector, *collector.mdCargas(), QStringLiteral("SEQ_BLOCO"), QStringLiteral("10"));
        f.boxes.answerNext(Answer::Yes);
        throughForms(button(collector, "btnAbrirCarga"), { [](QWidget &capture) {
            type(capture, QStringLiteral("789123450000000") + QStringLiteral("1000101") + QStringLiteral("7"));
            button(capture, "btnFecharCarga")->click();
        } });
        // Block 20: bale 201 marked, the block left open.
        selectRow(collector, *collector.mdCargas(), QStringLiteral("SEQ_BLOCO"), QStringLiteral("20"));
        throughForms(button(collector, "btnAbrirCarga"), { [](QWidget &capture) {
            type(capture, QStringLiteral("789123450000000") + QStringLiteral("1000201") + QStringLiteral("7"));
        } });
        // Only the closing's question was asked.
        EXPECT_EQ(f.boxes.captions(), QStringList { QStringLiteral("Fechar este bloco?") });
    }

    ASSERT_EQ(f.run(sincronizador::BlockingImport), QStringList { pronto });

    const QStringList status { QStringLiteral("EMBLOCADO_FISICO"), QStringLiteral("FECHADO") };
    const QString after = f.exchangeFile(sincronizador::BlockingImport);
    expectSameButStatuses(office, after, status);
    const QMap<QString, Record> back = byFardo(after);
    EXPECT_EQ(statuses(back[QStringLiteral("101")], status), QStringLiteral("SS"));
    EXPECT_EQ(statuses(back[QStringLiteral("102")], status), QStringLiteral("NS"));
    EXPECT_EQ(statuses(back[QStringLiteral("201")], status), QStringLiteral("NN"));
    EXPECT_EQ(statuses(back[QStringLiteral("301")], status), QStringLiteral("SS"));
    EXPECT_EQ(readExchangeFile(after).root, QStringLiteral("EMBLOCAMENTO"));
    // In the output order.
    QStringList order;
    for (const Record &r : readExchangeFile(after).records)
        order << r[QStringLiteral("NUM_FARDO")].trimmed();
    EXPECT_EQ(order,
        QStringList({ QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("201"), QStringLiteral("301") }));

    // The open block stays on the handheld, with its mark.
    const QMap<QString, Record> handheld = byFardo(f.handheldFile(sincronizador::BlockingImport));
    ASSERT_EQ(handheld.keys(), QStringList { QStringLiteral("201") });
    EXPECT_EQ(statuses(handheld.first(), status), QStringLiteral("SN"));
}

TEST(EndToEnd, shippingBalesTravelFromTheBackOfficeToTheHandheldAndBack)
{
    RunsFixture f;
    const QString office = QStringLiteral(FIXTURES_DIR "/sincronizador/runs/embarcados_e2e_escritorio.xml");
    writeBytes(f.exchangeFile(sincronizador::ShippingExport), fixture(QStringLiteral("embarcados_e2e_escritorio.xml")));

    ASSERT_EQ(f.run(sincronizador::ShippingExport), QStringList { pronto });

    {
        embarque::TdfmPrincipal collector(f.programFolder(sincronizador::ShippingExport));
        collector.FormCreate();
        collector.show();
        ASSERT_EQ(collector.mdCargas->recordCount(), 2);
        f.boxes.reset();

        // Load 10: the instruction, then bale 123456 loaded and the load closed.
        selectRow(collector, *collector.mdCargas, QStringLiteral("SEQ_SAIDA"), QStringLiteral("10"));
        f.boxes.answerNext(Answer::Yes);
        throughForms(button(collector, "btnAbrirCarga"),
            {
                [](QWidget &) {},
                [](QWidget &capture) {
                    type(capture, QStringLiteral("99001123456X"));
                    button(capture, "btnFecharCarga")->click();
                },
            });
        // Load 11: bale 223456 loaded, the load left open.
        selectRow(collector, *collector.mdCargas, QStringLiteral("SEQ_SAIDA"), QStringLiteral("11"));
        throughForms(button(collector, "btnAbrirCarga"),
            { [](QWidget &) {}, [](QWidget &capture) { type(capture, QStringLiteral("99001223456X")); } });
        EXPECT_EQ(f.boxes.captions(), QStringList { QStringLiteral("Fechar este bloco?") });
    }

    ASSERT_EQ(f.run(sincronizador::ShippingImport), QStringList { pronto });

    const QStringList status { QStringLiteral("EMBARCADO"), QStringLiteral("FECHADA") };
    const QString after = f.exchangeFile(sincronizador::ShippingImport);
    expectSameButStatuses(office, after, status);
    const QMap<QString, Record> back = byFardo(after);
    EXPECT_EQ(statuses(back[QStringLiteral("123456")], status), QStringLiteral("SS"));
    EXPECT_EQ(statuses(back[QStringLiteral("123457")], status), QStringLiteral("NS"));
    EXPECT_EQ(statuses(back[QStringLiteral("223456")], status), QStringLiteral("NN"));
    EXPECT_EQ(readExchangeFile(after).root, QStringLiteral("NOTASAIDA"));

    const QMap<QString, Record> handheld = byFardo(f.handheldFile(sincronizador::ShippingImport));
    ASSERT_EQ(handheld.keys(), QStringList { QStringLiteral("223456") });
    EXPECT_EQ(statuses(handheld.first(), status), QStringLiteral("SN"));
}

} // namespace

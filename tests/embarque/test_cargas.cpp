// The load list on the main form, and the main form's two small services.
#include "embarquefixture.h"

#include "toolkit/data/datagrid.h"
#include "toolkit/data/dblabel.h"

#include <QHeaderView>
#include <QPushButton>

using namespace embarquetest;

namespace {

using CargasTest = EmbarqueTest;

} // namespace

// The loads come from the collector fixture, one row per SEQ_SAIDA and SEQ_BLOCO pair. Each row is
// read back field by field as text, so a value formatted differently fails on the row it belongs
// to.
TEST_F(CargasTest, OneRowPerShippingOrderAndBlockInIndexOrder)
{
    start(fixture("embarcados_coletor.xml"));
    const QStringList fields
        = { "COD_EMPRESA", "COD_FILIAL", "COD_SAFRA", "SEQ_SAIDA", "SEQ_BLOCO", "NUMR_BLOCO", "ROMANEIO", "FARDOS",
              "PLACA_VEICULO", "TRANSPORTADOR", "FECHADO", "QTDE_CARREGADOS", "QTDE_INSTRUCAO", "COD_MAQUINA" };
    // ROMANEIO is SEQ_SAIDA with its last digit dropped: 10 gives 1 and 12345 gives 1234. The rows
    // of one order share that number and differ in block, closed flag and counts.
    const QList<QStringList> expected = {
        { "1", "2", "2023", "10", "7", "507", "1", "4", "ABC1234", "José da Silva", "N", "0", "3", "" },
        // One shipping order in two blocks: two rows, one manifest number.
        { "1", "2", "2023", "12345", "8", "508", "1234", "2", "XYZ9876", "Maria Souza", "N", "1", "30", "" },
        { "1", "2", "2023", "12345", "9", "509", "1234", "2", "XYZ9876", "Maria Souza", "S", "2", "2", "" },
    };
    ASSERT_EQ(cargas().recordCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        QStringList got;
        for (const QString &f : fields)
            got << load(row, f);
        EXPECT_EQ(got, expected[row]) << "row " << row;
    }

    // The list starts on its first row, with the panel showing it.
    EXPECT_EQ(cargas().recNo(), 0);
    // On the first row DBText3 shows the manifest number (1) and DBText4 the loaded count (0).
    EXPECT_EQ(form().findChild<toolkit::data::DBLabel *>("DBText3")->text(), "1");
    EXPECT_EQ(form().findChild<toolkit::data::DBLabel *>("DBText4")->text(), "0");
    // The ampersand, angle bracket and quotes come out as plain characters: the label does not
    // read the value as markup.
    EXPECT_EQ(form().findChild<toolkit::data::DBLabel *>("DBText1")->text(),
        QString::fromUtf8("Fiação Nordeste & Cia <\"Matriz\">"));
    // DBText2 shows the current load's TRANSPORTADOR.
    EXPECT_EQ(form().findChild<toolkit::data::DBLabel *>("DBText2")->text(), QString::fromUtf8("José da Silva"));
}

TEST_F(CargasTest, TheGridShowsPlacaBlocoFardosAndFecWithTheCompanyColumnsHidden)
{
    start(fixture("embarcados_coletor.xml"));
    auto *grid = form().findChild<toolkit::data::DataGrid *>("dbgCargas");
    ASSERT_NE(grid, nullptr);
    const QAbstractItemModel *model = grid->model();
    QStringList titles;
    for (int c = 0; c < model->columnCount(); ++c)
        titles << model->headerData(c, Qt::Horizontal).toString();
    // There are six model columns, with Emp and Fil hidden, so Bloco is model column 3 and Fec is
    // column 5.
    EXPECT_EQ(titles, QStringList({ "Emp", "Fil", "Placa", "Bloco", "Fardos", "Fec" }));
    EXPECT_TRUE(grid->isColumnHidden(0));
    EXPECT_TRUE(grid->isColumnHidden(1));
    // The Placa column is 75 pixels wide, the width this test expects.
    EXPECT_EQ(grid->columnWidth(2), 75);
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->data(model->index(2, 3)).toString(), "509");
    // Fec is drawn as a check box from FECHADO: "S" on row 2 is Checked and "N" on row 0 is
    // Unchecked.
    EXPECT_EQ(model->data(model->index(2, 5), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model->data(model->index(0, 5), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(form().windowTitle(), "Controle de Embarque de Fardos");
    EXPECT_EQ(form().size(), QSize(240, 268));
}

// The bales sort by COD_MAQUINA, then by NUM_FARDO as padded text. Bale "         9" sorts before
// "        10", so machine 001 bale 9 comes first and machine 002 bale 1 comes last.
TEST_F(CargasTest, ALoadTakesItsDetailsFromItsFirstBaleAndItsClosedFlagFromItsLast)
{
    // Out of index order in the file: "first" and "last" follow COD_MAQUINA, NUM_FARDO.
    start(exchangeFile({
        nota({ { "COD_MAQUINA", "002" }, { "NUM_FARDO", "         1" }, { "FECHADA", "S" }, { "EMBARCADO", "S" },
            { "PLACA_VEICULO", "ZZZ9999" }, { "NUM_BLOCO", "99" }, { "QTDE_INSTRUCAO", "99" } }),
        nota({ { "COD_MAQUINA", "001" }, { "NUM_FARDO", "        10" }, { "FECHADA", "N" }, { "EMBARCADO", "s" } }),
        nota({ { "COD_MAQUINA", "001" }, { "NUM_FARDO", "         9" }, { "FECHADA", "N" }, { "EMBARCADO", "S" },
            { "PLACA_VEICULO", "FIRST01" }, { "NUM_BLOCO", "11" }, { "CLIENTE", "Primeiro" },
            { "QTDE_INSTRUCAO", "12,5" }, { "MOTORISTA", "Primeiro Motorista" } }),
    }));
    // All three notas collapse into one load, so FARDOS counts every bale, whatever its order in
    // the file.
    ASSERT_EQ(cargas().recordCount(), 1);
    EXPECT_EQ(load(0, "FARDOS"), "3");
    // The plate, block, client and driver all come from machine 001 bale 9. The ZZZ9999 and 99
    // values on the last bale are ignored.
    EXPECT_EQ(load(0, "PLACA_VEICULO"), "FIRST01");
    EXPECT_EQ(load(0, "NUMR_BLOCO"), "11");
    EXPECT_EQ(load(0, "CLIENTE"), "Primeiro");
    EXPECT_EQ(load(0, "TRANSPORTADOR"), "Primeiro Motorista");
    // "12,5" is read with a decimal comma and listed as 12.5.
    EXPECT_EQ(load(0, "QTDE_INSTRUCAO"), "12.5");
    // FECHADO comes from the last bale (002), which has "S", although the first two have "N".
    EXPECT_EQ(load(0, "FECHADO"), "S");
    // Only an exact "S" counts as loaded.
    EXPECT_EQ(load(0, "QTDE_CARREGADOS"), "2");
}

// A one-digit shipping order has manifest number 0 and the loads after it
// are still listed.
TEST_F(CargasTest, AOneDigitShippingOrderHasManifestZero)
{
    // A SEQ_SAIDA of one digit raises no message box and does not stop the loads after it.
    start(exchangeFile({ nota({ { "SEQ_SAIDA", "7" } }), nota({ { "SEQ_SAIDA", "98765" } }) }));
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    ASSERT_EQ(cargas().recordCount(), 2);
    // 7 gives 0, and 98765 drops its last digit to give 9876.
    EXPECT_EQ(load(0, "ROMANEIO"), "0");
    EXPECT_EQ(load(1, "ROMANEIO"), "9876");
}

TEST_F(CargasTest, TheLoadButtonsFollowTheSelectedRowsClosedFlagExactly)
{
    // Each case holds one FECHADA value and whether Abrir and Reabrir should be enabled when its
    // row is selected.
    struct Case
    {
        const char *fechada;
        bool abrir, reabrir;
    };
    // Only an exact "N" enables Abrir, and only an exact "S" enables Reabrir. Lowercase "n", an
    // empty value and "X" leave both buttons disabled.
    const QList<Case> cases = { { "N", true, false }, { "S", false, true }, { "n", false, false }, { "", false, false },
        { "X", false, false } };
    QList<QByteArray> notas;
    for (int i = 0; i < cases.size(); ++i)
        notas << nota({ { "SEQ_BLOCO", QString::number(i + 1) }, { "FECHADA", cases[i].fechada } });
    start(exchangeFile(notas));
    ASSERT_EQ(cargas().recordCount(), cases.size());
    // Visit the rows out of order, so each state follows a different one.
    for (int row : { 1, 0, 2, 1, 3, 0, 4 }) {
        selectLoad(row);
        EXPECT_EQ(button("btnAbrirCarga")->isEnabled(), cases[row].abrir) << "FECHADO=" << cases[row].fechada;
        EXPECT_EQ(button("btnReabrirCarga")->isEnabled(), cases[row].reabrir) << "FECHADO=" << cases[row].fechada;
    }
}

TEST_F(CargasTest, SairClosesTheMainFormWithoutWriting)
{
    start(fixture("embarcados_coletor.xml"));
    // The file holds marker bytes, so any write by Sair would change them.
    writeFile("left alone");
    button("btnSair")->click();
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(m_boxes.shown().isEmpty());
    EXPECT_EQ(fileBytes(), QByteArray("left alone"));
}

TEST_F(CargasTest, PreencheEsquerdaPutsBlanksInFrontUpToTheWidth)
{
    start(exchangeFile({}));
    // Text that is already as wide as the width, or wider, comes back whole and is never cut:
    // eleven digits at width 10 stay eleven digits.
    const QList<std::tuple<QString, int, QString>> cases = {
        { "123", 10, "       123" },
        { "1234567890", 10, "1234567890" },
        { "12345678901", 10, "12345678901" },
        { "", 3, "   " },
        // Width counts characters: one emoji is one of them.
        { QString::fromUtf8("😀1"), 4, QString::fromUtf8("  😀1") },
    };
    for (const auto &[text, width, expected] : cases)
        EXPECT_EQ(form().PreencheEsquerda(text, width), expected) << text.toStdString() << " " << width;
}

TEST_F(CargasTest, LimpaDatasetEmptiesATableAndKeepsItsFieldsOpen)
{
    start(exchangeFile({}));
    toolkit::data::MemTable table;
    table.addFieldDef("A", toolkit::data::FieldType::Text, 3);
    table.addFieldDef("B", toolkit::data::FieldType::Float);
    table.addFieldDef("C", toolkit::data::FieldType::Integer, 0, true);
    table.open();
    for (int i = 0; i < 3; ++i) {
        table.append();
        table["A"].setAsString("x");
        table["C"].setAsInteger(i);
        table.post();
    }
    // The definitions are copied before clearing so they can be compared afterwards.
    const QList<toolkit::data::FieldDef> defs = table.fieldDefs();
    form().LimpaDataset(&table);
    EXPECT_TRUE(table.isOpen());
    EXPECT_EQ(table.recordCount(), 0);
    EXPECT_EQ(table.fieldDefs(), defs);
    // After clearing, the table still takes appends. Field A keeps its size of 3, so "abcd" is
    // stored as "abc".
    table.append();
    table["A"].setAsString("abcd");
    table["C"].setAsInteger(1);
    table.post();
    EXPECT_EQ(table["A"].asString(), "abc");
}

/*
 * Tests the grid layer over an in-memory table: the item model that gives table rows to Qt views,
 * the delegate that marks the current row, the grid widget that keeps view and table cursor in
 * step, and a label bound to one field. Helpers build a four-field table (integer N, float P,
 * texts T and F) and six grid columns over it, where two fields each feed two columns and one
 * column is hidden. Each test moves, edits, filters, deletes, closes, reopens or clears the table,
 * then checks what the model, the view's pixels or the label show. DecimalComma swaps the global
 * number format for its scope, so the expected numbers read with a decimal comma.
 */
#include "toolkit/data/datagrid.h"
#include "toolkit/data/dblabel.h"
#include "toolkit/data/memtable.h"
#include "toolkit/data/tablemodel.h"
#include "toolkit/text/convert.h"

#include <QAbstractItemModelTester>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QPixmap>
#include <QSignalSpy>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace toolkit::data;

namespace {

// Positions of the grid columns in the order gridColumns returns them, not table field positions:
// Num and Oculta both show field N, Peso and Geral both show field P.
enum Col { Num, Peso, Geral, Texto, Emb, Oculta };

// One record to append; an empty optional leaves that field unwritten, so it reads back as null.
struct Row
{
    // Fields n, p, t and f go to table fields 0 to 3 (N, P, T, F), the order makeTable defines
    // them in.
    std::optional<int> n;
    std::optional<double> p;
    std::optional<QString> t;
    std::optional<QString> f;
};

// Writes by field index inside an append/post pair, so each call adds exactly one posted record.
void appendRow(MemTable &table, const Row &row)
{
    table.append();
    if (row.n)
        table.setInteger(0, *row.n);
    if (row.p)
        table.setFloat(1, *row.p);
    if (row.t)
        table.setText(2, *row.t);
    if (row.f)
        table.setText(3, *row.f);
    table.post();
}

// Field definitions must be added before open(); first() then leaves the cursor on row 0 whenever
// rows were given.
void makeTable(MemTable &table, const QList<Row> &rows)
{
    table.addFieldDef("N", FieldType::Integer);
    table.addFieldDef("P", FieldType::Float);
    // T keeps at most 10 characters and F at most 1; longer texts are cut to that size.
    table.addFieldDef("T", FieldType::Text, 10);
    table.addFieldDef("F", FieldType::Text, 1);
    table.open();
    for (const Row &row : rows)
        appendRow(table, row);
    table.first();
}

// Builds a column with default alignment, format, check box and visibility, so only what a test
// needs is set.
GridColumn column(const QString &title, const QString &field, int width)
{
    GridColumn c;
    c.title = title;
    c.field = field;
    c.width = width;
    return c;
}

// Peso's "0.0" format shows 245.58 as "245,6" under DecimalComma, while Geral over the same field
// has no format and shows "245,58".
QList<GridColumn> gridColumns()
{
    GridColumn peso = column("Peso", "P", 50);
    peso.titleAlignment = Qt::AlignRight | Qt::AlignVCenter;
    peso.displayFormat = "0.0";
    GridColumn texto = column("Texto", "T", 70);
    texto.titleAlignment = Qt::AlignCenter;
    GridColumn emb = column("Emb.", "F", 32);
    emb.checkBox = true;
    // Oculta repeats field N but is hidden, and its centred cell alignment replaces the right
    // alignment a number would get.
    GridColumn oculta = column("Oculta", "N", 20);
    oculta.cellAlignment = Qt::AlignCenter;
    oculta.visible = false;
    return { column("Num", "N", 40), peso, column("Geral", "P", 50), texto, emb, oculta };
}

// The program's number format is global; every test that sets it puts it back.
class DecimalComma
{
public:
    // Copies the whole settings object before changing it, so the destructor can put back every
    // setting and not just the two separators.
    DecimalComma()
        : m_saved(toolkit::text::formatSettings())
    {
        toolkit::text::formatSettings().decimalSeparator = QLatin1Char(',');
        toolkit::text::formatSettings().thousandSeparator = QLatin1Char('.');
    }
    ~DecimalComma() { toolkit::text::formatSettings() = m_saved; }

private:
    toolkit::text::FormatSettings m_saved;
};

// QAbstractItemModelTester reports through the "qt.modeltest" category.
QStringList *g_modelTestFailures = nullptr;
// Kept so that every message this test does not collect still reaches the handler that was
// installed before.
QtMessageHandler g_previousHandler = nullptr;

// Collects only warnings and worse from the "qt.modeltest" category, and only while a failure list
// is set; every other message goes to the previous handler.
void recordModelTestFailure(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_modelTestFailures && context.category && QByteArray(context.category) == "qt.modeltest" && type != QtDebugMsg
        && type != QtInfoMsg)
        g_modelTestFailures->append(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Reads a cell the way a view would, through the model's DisplayRole as text.
QString display(const TableModel &model, int row, int column)
{
    return model.data(model.index(row, column), Qt::DisplayRole).toString();
}

QColor pixelAt(const QImage &image, QPoint point)
{
    return QColor(image.pixel(point));
}

} // namespace

// ---------------------------------------------------------------- TableModel

TEST(TableModel, StaysConsistentWithTheTableThroughEveryKindOfChange)
{
    // The handler is installed before the tester is built, so checks the tester makes as soon as
    // it is attached are collected too.
    QStringList failures;
    g_modelTestFailures = &failures;
    g_previousHandler = qInstallMessageHandler(recordModelTestFailure);

    MemTable table;
    makeTable(table, {});
    TableModel model(&table, gridColumns());
    // Warning mode makes the tester report through qWarning instead of aborting, so the message
    // handler above can collect the failures.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);

    // ASSERT inside the lambda only returns from the lambda; SCOPED_TRACE names the step in any
    // failure it reports.
    const auto expectInStep = [&](const char *step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(model.rowCount(), table.recordCount());
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(display(model, row, Texto), table.valueAt(row, 2).toString()) << "row " << row;
    };

    // Odd i gets flag "S", so rows 1, 3 and 5 pass the filter set below.
    for (int i = 0; i < 6; ++i)
        appendRow(table, { i, i + 0.5, QString("t%1").arg(i), i % 2 ? "S" : "N" });
    expectInStep("appended");

    table.moveTo(2);
    table.edit();
    table.setText(2, "changed");
    table.post();
    expectInStep("edited");

    // Row 2, just edited, has flag "N", so the filter keeps three rows and drops it.
    table.setFilter("F='S'");
    table.setFiltered(true);
    expectInStep("filtered");

    // An edit that takes the row out of the filter changes the shape, not just one row.
    table.moveTo(0);
    // The row at filtered position 0 is the one appended with i = 1, whose flag becomes "N" here.
    table.edit();
    table.setText(3, "N");
    table.post();
    expectInStep("edited out of the filter");

    table.deleteRecord();
    expectInStep("deleted");

    table.setFiltered(false);
    expectInStep("unfiltered");

    // Closing keeps the rows, so reopening must bring them back to the model, and clear() then
    // drops rows and field definitions together.
    table.close();
    expectInStep("closed");
    table.open();
    expectInStep("reopened");
    table.clear();
    expectInStep("cleared");

    // The handler is put back before the expectation so that a failure there still reports through
    // the usual path.
    qInstallMessageHandler(g_previousHandler);
    g_modelTestFailures = nullptr;
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

// A single posted edit must come as one dataChanged over every column of that row, never as a
// model reset.
TEST(TableModel, TellsViewsOfOneChangedRowOnlyThatRow)
{
    MemTable table;
    makeTable(table, { { 1, 1.0, "a", "N" }, { 2, 2.0, "b", "N" }, { 3, 3.0, "c", "N" } });
    TableModel model(&table, gridColumns());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    table.moveTo(1);
    table.edit();
    table.setText(2, "novo");
    table.post();

    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(1, 0));
    // The change runs up to columnCount() - 1, here 5, which includes the hidden Oculta column.
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(1, model.columnCount() - 1));
    EXPECT_EQ(display(model, 1, Texto), "novo");
}

// One expected cell: its row and column, its display text and its TextAlignmentRole value.
struct CellCase
{
    int row;
    Col column;
    const char *text;
    Qt::Alignment alignment;
};

class TableModelCells : public ::testing::TestWithParam<CellCase>
{
};

TEST_P(TableModelCells, ShowTheFormattedValueWithTheColumnsAlignment)
{
    const DecimalComma comma;
    MemTable table;
    // The third record is all null, so every one of its cells must show an empty text.
    makeTable(table, { { 42, 245.58, "ab c", "S" }, { -7, 0.04, "", "N" }, {} });
    TableModel model(&table, gridColumns());
    const CellCase &c = GetParam();
    const QModelIndex index = model.index(c.row, c.column);

    EXPECT_EQ(model.data(index, Qt::DisplayRole).toString(), QString::fromUtf8(c.text));
    EXPECT_EQ(Qt::Alignment(model.data(index, Qt::TextAlignmentRole).toInt()), c.alignment);
}

// Numbers align right and texts left unless a column sets its own cell alignment.
constexpr Qt::Alignment Left = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment Right = Qt::AlignRight | Qt::AlignVCenter;

// Null numbers show "", Peso rounds 0.04 to "0,0", and the check-box column Emb shows no text,
// centred, even though its field holds "S".
INSTANTIATE_TEST_SUITE_P(Values, TableModelCells,
    ::testing::Values(CellCase { 0, Num, "42", Right }, CellCase { 1, Num, "-7", Right },
        CellCase { 2, Num, "", Right }, CellCase { 0, Peso, "245,6", Right }, CellCase { 1, Peso, "0,0", Right },
        CellCase { 2, Peso, "", Right }, CellCase { 0, Geral, "245,58", Right }, CellCase { 1, Geral, "0,04", Right },
        CellCase { 0, Texto, "ab c", Left }, CellCase { 2, Texto, "", Left }, CellCase { 0, Emb, "", Qt::AlignCenter },
        CellCase { 0, Oculta, "42", Qt::AlignCenter }));

// Only the exact text "S" gives Checked: "N", lower-case "s", an empty text and null all give
// Unchecked, but always as a valid state.
TEST(TableModel, TicksTheCheckBoxForExactlyS)
{
    const QList<std::optional<QString>> flags { "S", "N", "s", "", std::nullopt };
    MemTable table;
    makeTable(table, {});
    for (const auto &flag : flags)
        appendRow(table, { 1, 1.0, "x", flag });
    TableModel model(&table, gridColumns());

    for (int row = 0; row < flags.size(); ++row) {
        SCOPED_TRACE(flags[row].value_or("null").toStdString());
        const QVariant state = model.data(model.index(row, Emb), Qt::CheckStateRole);
        ASSERT_TRUE(state.isValid());
        EXPECT_EQ(state.toInt(), row == 0 ? Qt::Checked : Qt::Unchecked);
        // Columns without a check box give no check state at all, or the view would draw one.
        EXPECT_FALSE(model.data(model.index(row, Texto), Qt::CheckStateRole).isValid());
    }
}

// The flags loop runs over every column, the check-box column included, and setData on it must be
// refused.
TEST(TableModel, GivesTitlesWithTheirAlignmentAndNeverEdits)
{
    MemTable table;
    makeTable(table, { { 1, 1.0, "a", "S" } });
    TableModel model(&table, gridColumns());

    EXPECT_EQ(model.headerData(Peso, Qt::Horizontal).toString(), "Peso");
    EXPECT_EQ(model.headerData(Emb, Qt::Horizontal).toString(), "Emb.");
    EXPECT_EQ(Qt::Alignment(model.headerData(Peso, Qt::Horizontal, Qt::TextAlignmentRole).toInt()), Right);
    EXPECT_EQ(Qt::Alignment(model.headerData(Texto, Qt::Horizontal, Qt::TextAlignmentRole).toInt()),
        Qt::Alignment(Qt::AlignCenter));
    for (int column = 0; column < model.columnCount(); ++column) {
        const Qt::ItemFlags flags = model.flags(model.index(0, column));
        EXPECT_FALSE(flags & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)) << "column " << column;
        EXPECT_TRUE(flags & Qt::ItemIsSelectable);
    }
    EXPECT_FALSE(model.setData(model.index(0, Emb), Qt::Unchecked, Qt::CheckStateRole));
}

// ---------------------------------------------------------------- GridDelegate

TEST(GridDelegate, PaintsTheCurrentRowYellowWithBoldBlackText)
{
    // Dark blue for Text and Highlight makes both the changes decorate makes and the colours it
    // leaves alone easy to tell apart.
    QStyleOptionViewItem plain;
    plain.palette.setColor(QPalette::Text, Qt::darkBlue);
    plain.palette.setColor(QPalette::Highlight, Qt::darkBlue);

    QStyleOptionViewItem current = plain;
    // decorate works on the style option alone, with no view: for the current row it sets a yellow
    // highlight and background, black text and a bold font.
    GridDelegate::decorate(current, true);
    // Both colour groups are checked, so the row looks the same whether or not the grid has focus.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        EXPECT_EQ(current.palette.color(group, QPalette::Highlight), QColor(255, 255, 0));
        EXPECT_EQ(current.palette.color(group, QPalette::HighlightedText), QColor(Qt::black));
        EXPECT_EQ(current.palette.color(group, QPalette::Text), QColor(Qt::black));
    }
    EXPECT_EQ(current.backgroundBrush.color(), QColor(255, 255, 0));
    EXPECT_TRUE(current.font.bold());

    QStyleOptionViewItem other = plain;
    // For any other row the option's palette, brush and font must come back as they went in.
    GridDelegate::decorate(other, false);
    EXPECT_EQ(other.palette.color(QPalette::Text), QColor(Qt::darkBlue));
    EXPECT_EQ(other.palette.color(QPalette::Highlight), QColor(Qt::darkBlue));
    EXPECT_EQ(other.backgroundBrush.style(), Qt::NoBrush);
    EXPECT_FALSE(other.font.bold());
}

// ---------------------------------------------------------------- DataGrid

class DataGridTest : public ::testing::Test
{
protected:
    // Flags are N, S, S, N, S; the grid must be shown and exposed before visualRect and grab give
    // real geometry and pixels.
    void SetUp() override
    {
        makeTable(table,
            { { 10, 1.5, "a", "N" }, { 20, 2.5, "b", "S" }, { 30, 3.5, "c", "S" }, { 40, 4.5, "d", "N" },
                { 50, 5.5, "e", "S" } });
        grid = std::make_unique<DataGrid>();
        grid->setTable(&table, gridColumns());
        grid->resize(320, 200);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    }

    // Gives -1 unless exactly one row is selected, so no selection and a selection of several rows
    // both fail a row check.
    int selectedRow() const
    {
        const QModelIndexList rows = grid->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    }

    // Centre of a cell in viewport coordinates, where QTest mouse events must be sent.
    QPoint cellCentre(int row, int column) const
    {
        return grid->visualRect(grid->model()->index(row, column)).center();
    }

    // Declared before grid, so it is destroyed after it: members are destroyed in reverse order.
    MemTable table;
    std::unique_ptr<DataGrid> grid;
};

TEST_F(DataGridTest, SelectsTheTablesCurrentRowWithoutMovingItAgain)
{
    EXPECT_EQ(grid->currentIndex().row(), 0);
    // The spy starts after SetUp, so only the moves below are counted.
    QSignalSpy scrolled(&table, &MemTable::afterScroll);

    table.moveTo(3);
    EXPECT_EQ(grid->currentIndex().row(), 3);
    EXPECT_EQ(selectedRow(), 3);
    table.prior();
    EXPECT_EQ(selectedRow(), 2);
    table.last();
    EXPECT_EQ(selectedRow(), 4);
    // One afterScroll per move: the view's own change did not feed back into the table.
    EXPECT_EQ(scrolled.count(), 3);
    EXPECT_EQ(table.recNo(), 4);

    // A hidden grid catches up with the moves when it is shown again.
    grid->hide();
    // Filtering while hidden leaves the records 20, 30 and 50; position 2 is then record 50.
    table.moveTo(1);
    table.setFilter("F='S'");
    table.setFiltered(true);
    table.moveTo(2);
    grid->show();
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_EQ(table.recNo(), 2);
}

TEST_F(DataGridTest, MovesTheTableWhenTheUserPicksARow)
{
    QSignalSpy scrolled(&table, &MemTable::afterScroll);

    // A click on any cell of row 2 moves the table there, with one afterScroll.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(2, Texto));
    EXPECT_EQ(table.recNo(), 2);
    EXPECT_EQ(scrolled.count(), 1);
    EXPECT_EQ(selectedRow(), 2);

    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(table.recNo(), 3);
    EXPECT_EQ(scrolled.count(), 2);

    // Tab walks the cells of the row: the table stays where it is.
    const int column = grid->currentIndex().column();
    // Tab moves the current cell within the row, so the table cursor and the afterScroll count
    // stay the same.
    QTest::keyClick(grid.get(), Qt::Key_Tab);
    EXPECT_NE(grid->currentIndex().column(), column);
    EXPECT_EQ(table.recNo(), 3);
    EXPECT_EQ(scrolled.count(), 2);
}

TEST_F(DataGridTest, FollowsTheCurrentRowWhenTheRowsAreReset)
{
    // Record 50 passes the filter, and the filter leaves three rows, so the selected row must
    // follow the cursor to its new position.
    table.moveTo(4);
    table.setFilter("F='S'");
    table.setFiltered(true);
    ASSERT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(selectedRow(), table.recNo());

    table.moveTo(2);
    // Position 2 is the last filtered row; deleting it puts the cursor on the new last row,
    // position 1.
    table.deleteRecord();
    ASSERT_EQ(table.recNo(), 1);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_EQ(grid->currentIndex().row(), 1);

    // While filtering is on, a new filter applies at once: no row has "X", so the view must hold
    // no current index and no selection.
    table.setFilter("F='X'");
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_FALSE(grid->currentIndex().isValid());
    EXPECT_EQ(selectedRow(), -1);

    table.setFiltered(false);
    table.close();
    EXPECT_FALSE(grid->currentIndex().isValid());
    // The deleted record stays gone after close and open, leaving 4 of the 5 rows, and the
    // selection starts again at row 0.
    table.open();
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(selectedRow(), 0);
}

TEST_F(DataGridTest, LooksLikeTheForms)
{
    // Row 2 becomes current, and the pixel checks below expect it yellow.
    table.moveTo(2);

    // Every row has the fixed height, whatever its content, and Texto gets the width its column
    // definition gives.
    EXPECT_EQ(grid->rowHeight(0), DataGrid::RowHeight);
    EXPECT_EQ(grid->rowHeight(4), DataGrid::RowHeight);
    EXPECT_TRUE(grid->isColumnHidden(Oculta));
    EXPECT_FALSE(grid->isColumnHidden(Num));
    EXPECT_EQ(grid->columnWidth(Texto), 70);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());

    // The left end of a right-aligned number column holds only the row's background; the
    // current row is looked at beside its current cell (Num), which also carries the focus frame.
    const auto background = [&](const QImage &cells, int row, Col column = Num) {
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        return pixelAt(cells, QPoint(cell.left() + 3, cell.center().y()));
    };
    const QImage cells = grid->viewport()->grab().toImage();
    EXPECT_EQ(background(cells, 2, Geral), QColor(255, 255, 0));
    // Odd rows take the alternate colour and even rows the palette's Base.
    EXPECT_EQ(background(cells, 1), DataGrid::alternateRowColor());
    EXPECT_EQ(background(cells, 3), DataGrid::alternateRowColor());
    EXPECT_EQ(background(cells, 0), grid->palette().color(QPalette::Base));
    EXPECT_EQ(background(cells, 4), grid->palette().color(QPalette::Base));

    // The table's current row stays highlighted even when the view holds no selection for it.
    grid->selectionModel()->clearSelection();
    ASSERT_EQ(selectedRow(), -1);
    // A fresh grab is needed, because the earlier image was taken while the row was still
    // selected.
    EXPECT_EQ(background(grid->viewport()->grab().toImage(), 2, Geral), QColor(255, 255, 0));

    const QImage titles = grid->horizontalHeader()->grab().toImage();
    // The pixel 3 pixels into Texto's header section, near its top, must have the title colour.
    EXPECT_EQ(pixelAt(titles, QPoint(grid->columnViewportPosition(Texto) + 3, 3)), DataGrid::titleColor());
}

TEST_F(DataGridTest, DrawsCheckBoxesInTheMiddleOfTheCell)
{
    // With row 0 current, rows 1 and 3 keep the plain alternate background.
    table.moveTo(0);
    const QImage cells = grid->viewport()->grab().toImage();

    // Rows 1 ("S") and 3 ("N") share the alternate colour: anything else in them is the box.
    const auto boxIn = [&](int row) {
        // The cell is shrunk by one pixel on each side, so its edges stay out of the box search.
        const QRect cell = grid->visualRect(grid->model()->index(row, Emb)).adjusted(1, 1, -1, -1);
        QRect box;
        // The box grows to the bounding rectangle of every pixel that differs from the alternate
        // colour.
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (pixelAt(cells, { x, y }) != DataGrid::alternateRowColor())
                    box |= QRect(x, y, 1, 1);
        return std::make_pair(cell, box);
    };
    for (int row : { 1, 3 }) {
        SCOPED_TRACE(row);
        const auto [cell, box] = boxIn(row);
        ASSERT_FALSE(box.isEmpty());
        // Centred means within one pixel of the cell's centre on each axis.
        EXPECT_LE(std::abs(box.center().x() - cell.center().x()), 1);
        EXPECT_LE(std::abs(box.center().y() - cell.center().y()), 1);
    }
    // The tick is what tells the two boxes apart.
    EXPECT_NE(cells.copy(boxIn(1).first), cells.copy(boxIn(3).first));
}

TEST_F(DataGridTest, ShowsNothingOnceItsTableIsFreed)
{
    // Declared outside the block, so the label outlives the table it is bound to.
    DBLabel label;
    {
        // The table of this fixture outlives the grid, so free a second one.
        auto other = std::make_unique<MemTable>();
        makeTable(*other, { { 1, 1.0, "x", "S" } });
        // Rebinding the grid to the second table replaces the fixture's table as its source.
        grid->setTable(other.get(), gridColumns());
        label.bind(other.get(), "T");
        ASSERT_EQ(label.text(), "x");
    }
    // After the table is destroyed the model has no rows and the label no text.
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_TRUE(label.text().isEmpty());
    // Grabbing forces a paint while the grid's table is gone.
    grid->viewport()->grab();
}

// ---------------------------------------------------------------- DBLabel

// A value that looks like markup is shown as the characters it is.
TEST(DBLabel, ShowsAValueThatLooksLikeMarkupAsItsCharacters)
{
    // The label shows the markup string as its own characters, not as formatted text.
    MemTable table;
    const QString markup = "<b>x</b>";
    makeTable(table, { { 1, 1.0, markup, "S" } });
    DBLabel label;
    label.bind(&table, "T");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), markup);
    // As rich text only a bold "x" would take room.
    EXPECT_GE(label.sizeHint().width(), QFontMetrics(label.font()).horizontalAdvance(markup));
}

TEST(DBLabel, ShowsTheFieldOfTheCurrentRowThroughMovesEditsAndResets)
{
    const DecimalComma comma;
    MemTable table;
    makeTable(table, { { 1, 12.5, "um", "S" }, { 2, 2.25, "dois", "N" }, { 3, 3.0, "tres", "S" } });
    DBLabel text;
    text.bind(&table, "T");
    DBLabel weight;
    weight.bind(&table, "P");
    EXPECT_EQ(text.text(), "um");
    // Under DecimalComma 12.5 reads "12,5", and 3.0 below reads "3", with no decimal part.
    EXPECT_EQ(weight.text(), "12,5");

    table.moveTo(1);
    EXPECT_EQ(text.text(), "dois");
    table.next();
    EXPECT_EQ(text.text(), "tres");
    EXPECT_EQ(weight.text(), "3");

    table.edit();
    table.setText(2, "três");
    table.post();
    EXPECT_EQ(text.text(), "três");

    // Only record 2 has flag "N", so the label moves with the cursor to "dois".
    table.setFilter("F='N'");
    table.setFiltered(true);
    EXPECT_EQ(text.text(), "dois");
    table.setFilter("F='X'");
    EXPECT_TRUE(text.text().isEmpty());
    table.setFiltered(false);
    // With filtering off, the cursor is on the first record again, so the label shows "um".
    EXPECT_EQ(text.text(), "um");

    table.close();
    EXPECT_TRUE(text.text().isEmpty());
    table.open();
    EXPECT_EQ(text.text(), "um");

    // Emptied the way the forms empty a table: definitions dropped, given back, reopened.
    const QList<FieldDef> defs = table.fieldDefs();
    table.clear();
    EXPECT_TRUE(text.text().isEmpty());
    table.setFieldDefs(defs);
    table.open();
    // An open table with no rows leaves the label empty until a posted row becomes current.
    EXPECT_TRUE(text.text().isEmpty());
    appendRow(table, { 4, 4.0, "quatro", "N" });
    EXPECT_EQ(text.text(), "quatro");
}

#include "toolkit/data/datagrid.h"

#include "toolkit/data/memtable.h"

#include <QApplication>
#include <QBrush>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPalette>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <QStyle>

namespace toolkit::data {

void GridDelegate::decorate(QStyleOptionViewItem &option, bool selected)
{
    if (!selected)
        return;
    const QColor yellow(Qt::yellow);
    const QColor black(Qt::black);
    // Both the selected and the plain look are set: the table's current row
    // is painted this way even when the view holds no selection for it.
    option.backgroundBrush = QBrush(yellow);
    option.palette.setColor(QPalette::Highlight, yellow);
    option.palette.setColor(QPalette::HighlightedText, black);
    option.palette.setColor(QPalette::Text, black);
    option.font.setBold(true);
    option.fontMetrics = QFontMetrics(option.font);
}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);

    const auto *model = qobject_cast<const TableModel *>(index.model());
    const bool isTableRow = model && model->table() && index.row() == model->table()->recNo();
    decorate(cell, isTableRow || (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)));

    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    if (!(cell.features & QStyleOptionViewItem::HasCheckIndicator)) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }

    // The style puts a check box at the cell's left edge; the forms want it in the middle.
    QStyleOptionViewItem background = cell;
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    QStyleOptionViewItem check = cell;
    check.rect = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &cell, widget);
    check.rect.moveCenter(cell.rect.center());
    check.state &= ~QStyle::State_HasFocus;
    check.state |= cell.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
}

DataGrid::DataGrid(QWidget *parent)
    : QTableView(parent)
{
    setEditTriggers(NoEditTriggers);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(true);
    setTabKeyNavigation(true);
    // Rows are one line high; wrapped text would only be cut in half.
    setWordWrap(false);

    setAlternatingRowColors(true);
    QPalette colours = palette();
    colours.setColor(QPalette::AlternateBase, alternateRowColor());
    setPalette(colours);

    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // The style's minimum would otherwise lift the rows above the forms' height.
    rows->setMinimumSectionSize(RowHeight);
    rows->setDefaultSectionSize(RowHeight);

    QHeaderView *titles = horizontalHeader();
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setSectionsMovable(true);
    // With whole-row selection every title would turn bold.
    titles->setHighlightSections(false);
    // A border of its own keeps the style from shading the title row over the colour;
    // one pixel of padding a side, since the narrowest titles ("Fec." in 25 pixels,
    // "Empresa" in 48) fill their columns.
    titles->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; color: white; border: none;"
                                         " border-right: 1px solid palette(mid); border-bottom: 1px solid palette(mid);"
                                         " padding: 0px 1px; }")
                              .arg(titleColor().name()));
}

void DataGrid::setTable(MemTable *table, const QList<GridColumn> &columns)
{
    TableModel *oldModel = m_model;
    QItemSelectionModel *oldSelection = selectionModel();

    m_model = new TableModel(table, columns, this);
    setModel(m_model);
    // setModel() leaves the old selection model to its owner, which is us.
    delete oldSelection;
    delete oldModel;

    if (!m_delegate) {
        m_delegate = new GridDelegate(this);
        setItemDelegate(m_delegate);
    }

    for (int column = 0; column < columns.size(); ++column) {
        setColumnWidth(column, columns.at(column).width);
        setColumnHidden(column, !columns.at(column).visible);
    }

    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex &current) { currentRowChanged(current); });
    if (table) {
        // Connected after the model's own slots, so the model has its new rows when the selection follows.
        connect(table, &MemTable::afterScroll, m_model, [this] { syncFromTable(); });
        connect(table, &MemTable::rowsReset, m_model, [this] { syncFromTable(); });
    }
    syncFromTable();
}

int DataGrid::firstVisibleColumn() const
{
    const QHeaderView *titles = horizontalHeader();
    for (int visual = 0; visual < titles->count(); ++visual) {
        const int logical = titles->logicalIndex(visual);
        if (!titles->isSectionHidden(logical))
            return logical;
    }
    return 0;
}

void DataGrid::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    syncFromTable();
}

void DataGrid::syncFromTable()
{
    // Selecting a row costs microseconds of Qt's own work; a hidden grid
    // catches up once in showEvent() instead of at each of a build's moves.
    if (!m_model || !isVisible())
        return;
    const MemTable *table = m_model->table();
    const int row = table ? table->recNo() : -1;
    const QModelIndex current = currentIndex();
    const bool hasRow = row >= 0 && row < m_model->rowCount();
    if (hasRow ? current.isValid() && current.row() == row : !current.isValid())
        return;

    QScopedValueRollback<bool> guard(m_syncing, true);
    if (!hasRow) {
        selectionModel()->clear();
        return;
    }
    const int column = current.isValid() ? current.column() : firstVisibleColumn();
    const QModelIndex target = m_model->index(row, column);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target);
}

void DataGrid::currentRowChanged(const QModelIndex &current)
{
    if (m_syncing || !current.isValid() || !m_model)
        return;
    MemTable *table = m_model->table();
    // moveTo() emits afterScroll, so the form's own scroll handler runs as for any other move.
    if (table && current.row() != table->recNo())
        table->moveTo(current.row());
}

} // namespace toolkit::data

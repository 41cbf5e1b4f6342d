#pragma once

#include <QColor>
#include <QList>
#include <QStyledItemDelegate>
#include <QTableView>

#include "toolkit/data/tablemodel.h"

namespace toolkit::data {

// The forms' row look: the current row yellow with bold black text, every
// other row in the alternate colour, check boxes centred.
class GridDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // What paint() uses for a cell, exposed so tests can check the rule.
    static void decorate(QStyleOptionViewItem &option, bool selected);
};

// A read-only data grid on a MemTable: whole-row selection kept in step with
// the table's current row both ways, 17-pixel rows, a teal title row with
// white titles, alternate row colour 13756390 (red 230, green 231, blue 209),
// vertical scroll bar only. A hidden grid follows the table's moves when it
// is shown: builds move and edit tables thousands of times under a hidden form.
class DataGrid final : public QTableView
{
    Q_OBJECT

public:
    explicit DataGrid(QWidget *parent = nullptr);

    void setTable(MemTable *table, const QList<GridColumn> &columns);
    TableModel *tableModel() const { return m_model; }

    static QColor alternateRowColor() { return QColor(230, 231, 209); }
    static QColor titleColor() { return QColor(0, 128, 128); }
    static constexpr int RowHeight = 17;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void syncFromTable();
    void currentRowChanged(const QModelIndex &current);
    int firstVisibleColumn() const;

    TableModel *m_model = nullptr;
    GridDelegate *m_delegate = nullptr;
    bool m_syncing = false;
};

} // namespace toolkit::data

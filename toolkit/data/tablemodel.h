#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QString>

namespace toolkit::data {

class MemTable;

// How one grid column shows one field.
struct GridColumn
{
    QString title;
    QString field;
    int width = 64;
    Qt::Alignment titleAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::Alignment cellAlignment = Qt::AlignLeft | Qt::AlignVCenter; // numbers default right in the model
    bool checkBox = false; // "S" ticked, "N" unticked, centred
    QString displayFormat; // "0.0": one decimal with the program's separator
    bool visible = true;
};

// The rows a table lets through its filter, in its current order, as a Qt model.
// Check-box columns give Qt::CheckStateRole; DisplayRole gives the formatted text.
class TableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    TableModel(MemTable *table, QList<GridColumn> columns, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    MemTable *table() const { return m_table; }
    const QList<GridColumn> &columns() const { return m_columns; }

private:
    void reset();
    void rowChanged(int position);
    int fieldColumn(int column) const;

    MemTable *m_table;
    QList<GridColumn> m_columns;
    // The row count the views were last told of: between a change of the
    // table and its signal the views must keep seeing the old shape.
    int m_rowCount = 0;
    // Table column per grid column. Resolved on first use after a reset, not
    // in the reset itself: builds reset a hidden grid's table thousands of times.
    mutable QList<int> m_fieldColumns;
    mutable bool m_resolved = false;
};

} // namespace toolkit::data

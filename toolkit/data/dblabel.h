#pragma once

#include <QLabel>
#include <QString>

namespace toolkit::data {

class MemTable;

// A label showing one field of a table's current row as plain text; empty
// when there is none.
class DBLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit DBLabel(QWidget *parent = nullptr);
    void bind(MemTable *table, const QString &field);
    void refresh();

private:
    MemTable *m_table = nullptr;
    int m_column = -1;
    QString m_field;
};

} // namespace toolkit::data

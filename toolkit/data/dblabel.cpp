#include "toolkit/data/dblabel.h"

#include "toolkit/data/memtable.h"

namespace toolkit::data {

DBLabel::DBLabel(QWidget *parent)
    : QLabel(parent)
{
    // A field's value is shown as its characters, never read as markup.
    setTextFormat(Qt::PlainText);
}

void DBLabel::bind(MemTable *table, const QString &field)
{
    if (m_table)
        disconnect(m_table, nullptr, this, nullptr);
    m_table = table;
    m_field = field;
    m_column = -1;
    if (table) {
        // Field definitions change only while the table is closed, and both
        // closing and opening reset the rows: the field is looked up again there.
        const auto lookUp = [this] { m_column = m_table->fieldIndex(m_field); };
        lookUp();
        connect(table, &MemTable::rowsReset, this, [this, lookUp] {
            lookUp();
            refresh();
        });
        connect(table, &MemTable::afterScroll, this, &DBLabel::refresh);
        connect(table, &MemTable::rowChanged, this, [this](int position) {
            if (position == m_table->recNo())
                refresh();
        });
        connect(table, &QObject::destroyed, this, [this] {
            m_table = nullptr;
            m_column = -1;
            setText(QString());
        });
    }
    refresh();
}

void DBLabel::refresh()
{
    const bool hasRow = m_table && m_column >= 0 && m_table->recNo() >= 0;
    setText(hasRow ? m_table->field(m_column).asString() : QString());
}

} // namespace toolkit::data

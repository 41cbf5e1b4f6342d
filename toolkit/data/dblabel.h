#pragma once

#include <QLabel>
#include <QString>

namespace toolkit::data {

class MemTable;

// A label showing one field of a table's current row as plain text; empty
// when there is none. A value the label has no room for is cut at the last
// whole character that leaves room for "…" after it, so text() is what the
// label shows and value() the field's whole value.
class DBLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit DBLabel(QWidget *parent = nullptr);
    void bind(MemTable *table, const QString &field);
    void refresh();

    const QString &value() const { return m_value; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showValue(const QString &value);
    void fit();
    QRect textRoom() const;
    bool fits(const QString &text, const QRect &room) const;

    MemTable *m_table = nullptr;
    int m_column = -1;
    QString m_field;
    QString m_value;
};

} // namespace toolkit::data

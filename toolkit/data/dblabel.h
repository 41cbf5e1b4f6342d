#pragma once

#include <QLabel>
#include <QString>

namespace toolkit::data {

class MemTable;

// A label showing one field of a table's current row as plain text; empty
// when there is none. A value the label has no room for is cut at the last
// whole character that leaves room for "…" after it. The cut is worked out
// when the label is painted, as a table moves through many rows between two
// paints: until then text() is the whole value, and shownText() what the
// label shows.
class DBLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit DBLabel(QWidget *parent = nullptr);
    void bind(MemTable *table, const QString &field);
    void refresh();

    // The field's whole value.
    const QString &value() const { return m_value; }
    // The text as the label shows it: the value, or the start of it that fits and "…".
    QString shownText();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showValue(const QString &value);
    // Back to the whole value, to be cut again when next painted.
    void unfit();
    void fit();
    QRect textRoom() const;
    bool fits(const QString &text, const QRect &room) const;

    MemTable *m_table = nullptr;
    int m_column = -1;
    QString m_field;
    QString m_value;
    bool m_fitted = false; // text() is m_value fitted to the label as it stands
};

} // namespace toolkit::data

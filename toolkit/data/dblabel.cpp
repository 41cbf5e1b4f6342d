#include "toolkit/data/dblabel.h"

#include "toolkit/data/memtable.h"

#include <QEvent>
#include <QFontMetrics>
#include <QList>
#include <QTextBoundaryFinder>

namespace toolkit::data {

namespace {

const QChar ellipsis(0x2026);

// Room far larger than any form: the natural size of a text.
constexpr int unbounded = 100000;

// A one-line label shows line breaks inside a value as blanks.
QString oneLine(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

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
            showValue(QString());
        });
    }
    refresh();
}

void DBLabel::refresh()
{
    const bool hasRow = m_table && m_column >= 0 && m_table->recNo() >= 0;
    showValue(hasRow ? m_table->field(m_column).asString() : QString());
}

void DBLabel::showValue(const QString &value)
{
    if (value == m_value && m_fitted)
        return;
    m_value = value;
    unfit();
}

QString DBLabel::shownText()
{
    if (!m_fitted)
        fit();
    return text();
}

void DBLabel::paintEvent(QPaintEvent *event)
{
    if (!m_fitted)
        fit();
    QLabel::paintEvent(event);
}

void DBLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    unfit();
}

void DBLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A style sheet sets the font when the label is polished.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        unfit();
}

void DBLabel::unfit()
{
    m_fitted = false;
    setText(m_value);
}

// Where QLabel draws its text: the contents rectangle less margin and indent.
QRect DBLabel::textRoom() const
{
    const int m = margin();
    QRect room = contentsRect().adjusted(m, m, -m, -m);
    int shift = indent();
    if (shift < 0 && frameWidth() > 0)
        shift = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (shift > 0) {
        if (alignment() & (Qt::AlignLeft | Qt::AlignRight))
            room.setWidth(room.width() - shift);
        if (alignment() & (Qt::AlignTop | Qt::AlignBottom))
            room.setHeight(room.height() - shift);
    }
    return room;
}

// Laid out as QLabel lays out plain text: one line, or wrapped at the room's
// width, where the lines must also fit its height.
bool DBLabel::fits(const QString &text, const QRect &room) const
{
    // One line well inside the room fits whatever the rounding of the full
    // layout below: the common case, measured at a fraction of its cost.
    if (!wordWrap() && fontMetrics().horizontalAdvance(text) < room.width())
        return true;
    int flags = int(alignment());
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    const QSize needed
        = fontMetrics().boundingRect(QRect(0, 0, wordWrap() ? room.width() : unbounded, unbounded), flags, text).size();
    return needed.width() <= room.width() && (!wordWrap() || needed.height() <= room.height());
}

void DBLabel::fit()
{
    m_fitted = true;
    const bool breaks = m_value.contains(QLatin1Char('\n')) || m_value.contains(QLatin1Char('\r'));
    const QString whole = wordWrap() || !breaks ? m_value : oneLine(m_value);
    const QRect room = textRoom();
    if (whole.isEmpty() || fits(whole, room)) {
        setText(whole);
        return;
    }
    // Cut only where one character ends and the next begins (an accent stays
    // with its letter), at the longest start that still fits with "…".
    QList<qsizetype> cuts;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    for (qsizetype at = characters.toNextBoundary(); at > 0 && at < whole.size(); at = characters.toNextBoundary())
        cuts.append(at);
    const auto elided = [&](qsizetype cut) {
        QString start = whole.left(cut);
        while (!start.isEmpty() && start.back().isSpace())
            start.chop(1);
        return start + ellipsis;
    };
    QString shown = ellipsis;
    qsizetype low = 0, high = cuts.size() - 1;
    while (low <= high) {
        const qsizetype middle = (low + high) / 2;
        const QString candidate = elided(cuts[middle]);
        if (fits(candidate, room)) {
            shown = candidate;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    setText(shown);
}

} // namespace toolkit::data

#include "toolkit/settings/inifile.h"

#include "toolkit/core/error.h"
#include "toolkit/xml/collectorwriter.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace toolkit::settings {

namespace {

// Windows-1252 between 0x80 and 0x9F; the rest of the code page is Latin-1.
// The five codes the code page leaves free read as the control character of
// the same number, as the Windows conversion does.
constexpr std::array<char16_t, 32> cp1252High = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

QString fromCp1252(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += (b >= 0x80 && b < 0xA0) ? QChar(cp1252High[b - 0x80]) : QChar(b);
    }
    return out;
}

// The text in Windows-1252, or nothing when a character has no place in it.
std::optional<QByteArray> toCp1252(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += char(u);
            continue;
        }
        const auto *it = std::find(cp1252High.begin(), cp1252High.end(), u);
        if (it == cp1252High.end())
            return std::nullopt;
        out += char(0x80 + (it - cp1252High.begin()));
    }
    return out;
}

// A name (section or key) as the Windows profile functions write it: in the
// ANSI code page; one that does not fit there is kept in UTF-8.
QByteArray encodeName(const QString &name)
{
    if (auto ansi = toCp1252(name))
        return *ansi;
    return name.toUtf8();
}

// Each part of a line is read on its own: a name written in Windows-1252
// beside a value written in UTF-8 must both come back.
QString decode(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return fromCp1252(bytes);
}

// Blanks and tabs around names and values do not count, as in the profile functions.
QByteArrayView trimBlanks(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t'))
        ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t'))
        --end;
    return bytes.sliced(begin, end - begin);
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct Line
{
    enum Kind { Other, Section, Key };
    QByteArray raw; // as read, without its line break
    QByteArray end; // the line break it had in the file ("" for a new line or the last)
    Kind kind = Other;
    QString name; // the section's or the key's
    QString value; // a key's
};

} // namespace

struct IniFile::Private
{
    QString path;
    std::vector<Line> lines;
    QByteArray lineBreak = "\r\n";
    bool unreadable = false; // there is a file, but it could not be read

    void parse(const QByteArray &bytes);
    // The index of the first key line of the section, or -1; section: its header line or -1.
    qsizetype find(const QString &section, const QString &key, qsizetype *sectionLine = nullptr) const;
};

void IniFile::Private::parse(const QByteArray &bytes)
{
    if (const qsizetype lf = bytes.indexOf('\n'); lf >= 0)
        lineBreak = (lf > 0 && bytes[lf - 1] == '\r') ? QByteArray("\r\n") : QByteArray("\n");
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        if (end > start && bytes[end - 1] == '\r')
            --end;
        Line line;
        line.raw = bytes.mid(start, end - start);
        line.end = bytes.mid(end, next - end);
        const QByteArrayView text = trimBlanks(line.raw);
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            if (close > 0) {
                line.kind = Line::Section;
                line.name = decode(trimBlanks(text.sliced(1, close - 1)));
            }
        } else if (!text.startsWith(';')) {
            // '=' is a single byte in both encodings and in no multibyte sequence.
            const qsizetype eq = text.indexOf('=');
            if (eq > 0) {
                line.kind = Line::Key;
                line.name = decode(trimBlanks(text.first(eq)));
                line.value = decode(trimBlanks(text.sliced(eq + 1)));
            }
        }
        lines.push_back(std::move(line));
        start = next;
    }
}

qsizetype IniFile::Private::find(const QString &section, const QString &key, qsizetype *sectionLine) const
{
    if (sectionLine)
        *sectionLine = -1;
    bool inside = false;
    bool seen = false;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const Line &line = lines[std::size_t(i)];
        if (line.kind == Line::Section) {
            // The first section of the name is the one the profile functions use.
            if (seen && inside)
                return -1;
            inside = sameName(line.name, section);
            if (inside) {
                seen = true;
                if (sectionLine)
                    *sectionLine = i;
            }
        } else if (inside && line.kind == Line::Key && sameName(line.name, key)) {
            return i;
        }
    }
    return -1;
}

IniFile::IniFile(QString path)
    : d(std::make_unique<Private>())
{
    d->path = std::move(path);
    QFile file(d->path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        d->unreadable = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        d->unreadable = true;
        return;
    }
    d->parse(bytes);
}

IniFile::~IniFile() = default;

QString IniFile::value(const QString &section, const QString &key, const QString &defaultValue) const
{
    const qsizetype i = d->find(section, key);
    return i < 0 ? defaultValue : d->lines[std::size_t(i)].value;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    return d->find(section, key) >= 0;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    // Writing over a file that could not be read would lose what it holds.
    if (d->unreadable)
        throw Error(
            QStringLiteral("Não foi possível ler o arquivo de configurações %1; ele não foi alterado.").arg(d->path));
    // A line break inside a value would end its line and start another.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        throw Error(QStringLiteral("O valor de \"%1\" não pode conter quebras de linha.").arg(key));

    std::vector<Line> lines = d->lines;
    Line changed;
    changed.kind = Line::Key;
    changed.name = key;
    changed.value = value;

    qsizetype sectionLine = -1;
    const qsizetype at = d->find(section, key, &sectionLine);
    if (at >= 0) {
        // The key keeps the spelling it had in the file.
        Line &old = lines[std::size_t(at)];
        changed.name = old.name;
        changed.end = old.end;
        const QByteArrayView text = trimBlanks(old.raw);
        changed.raw = trimBlanks(text.first(text.indexOf('='))).toByteArray() + '=' + value.toUtf8();
        lines[std::size_t(at)] = std::move(changed);
    } else if (sectionLine >= 0) {
        // After the section's last key, before any blank lines that close it.
        qsizetype insert = sectionLine + 1;
        for (qsizetype i = sectionLine + 1; i < qsizetype(lines.size()); ++i) {
            const Line &line = lines[std::size_t(i)];
            if (line.kind == Line::Section)
                break;
            if (!trimBlanks(line.raw).isEmpty())
                insert = i + 1;
        }
        changed.raw = encodeName(key) + '=' + value.toUtf8();
        lines.insert(lines.begin() + insert, std::move(changed));
    } else {
        if (!lines.empty() && !trimBlanks(lines.back().raw).isEmpty())
            lines.push_back(Line {});
        Line header;
        header.kind = Line::Section;
        header.name = section;
        header.raw = '[' + encodeName(section) + ']';
        lines.push_back(std::move(header));
        changed.raw = encodeName(key) + '=' + value.toUtf8();
        lines.push_back(std::move(changed));
    }

    // Every line keeps the break it had, so a line the program does not
    // change is written back byte for byte; a line that had none (the last
    // one, or one ended by a lone carriage return) gets the file's own.
    QByteArray bytes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        const bool last = i + 1 == lines.size();
        bytes += line.raw;
        if (line.end.contains('\n') || (last && !line.end.isEmpty()))
            bytes += line.end;
        else if (line.end == "\r")
            bytes += "\r\n";
        else
            bytes += d->lineBreak;
    }
    xml::writeFileAtomically(d->path, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    d->lines = std::move(lines);
}

} // namespace toolkit::settings

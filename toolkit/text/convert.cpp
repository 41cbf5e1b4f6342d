#include "convert.h"

#include "toolkit/core/error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace toolkit::text {

FormatSettings &formatSettings()
{
    static FormatSettings settings;
    return settings;
}

namespace {

// These messages are the run-time conversions' own texts; the toolkit's
// translation does not cover them, so they stay in English.
[[noreturn]] void throwInvalidInteger(const QString &text)
{
    throw Error(QStringLiteral("\"%1\" is an invalid integer").arg(text));
}

[[noreturn]] void throwInvalidFloat(const QString &text)
{
    throw Error(QStringLiteral("\"%1\" is an invalid floating point number").arg(text));
}

QString fromUtf8(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// --- whole numbers --------------------------------------------------------

// Val's grammar for a decimal integer: blanks or tabs, a sign, digits, end.
// Works on UTF-8 bytes and on UTF-16 code units alike (only ASCII matters).
template <typename Char> std::optional<std::int32_t> parseInt(const Char *p, const Char *end)
{
    while (p != end && (*p == Char(' ') || *p == Char('\t')))
        ++p;
    bool negative = false;
    if (p != end && (*p == Char('+') || *p == Char('-'))) {
        negative = *p == Char('-');
        ++p;
    }
    if (p == end)
        return std::nullopt;
    // One past the magnitude of INT32_MIN: anything above cannot fit either way.
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t value = 0;
    for (; p != end; ++p) {
        if (*p < Char('0') || *p > Char('9'))
            return std::nullopt;
        value = value * 10 + (*p - Char('0'));
        if (value > limit)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// --- floating-point numbers -----------------------------------------------

template <typename Char> bool isBlank(Char c)
{
    // Trim's notion of a blank: codes 0 to 32.
    return static_cast<std::uint32_t>(c) <= 32;
}

// Checks Val's grammar for a real number ('.' as decimal point, optional
// exponent) on text already trimmed, copying it as ASCII into buf (without a
// leading '+', which from_chars refuses). Returns false for anything else.
// commaIsPoint: the weight reading, where the first ',' becomes a '.'; since
// only one point may stand in the mantissa, accepting ',' wherever a '.' may
// stand is the same as replacing the first ',' and reading the result.
template <typename Char> bool copyFloatText(const Char *p, const Char *end, std::string &buf, bool commaIsPoint)
{
    buf.clear();
    if (p != end && (*p == Char('+') || *p == Char('-'))) {
        if (*p == Char('-'))
            buf.push_back('-');
        ++p;
    }
    auto isDigit = [](Char c) { return c >= Char('0') && c <= Char('9'); };
    int mantissaDigits = 0;
    while (p != end && isDigit(*p)) {
        buf.push_back(static_cast<char>(*p++));
        ++mantissaDigits;
    }
    if (p != end && (*p == Char('.') || (commaIsPoint && *p == Char(',')))) {
        buf.push_back('.');
        ++p;
        while (p != end && isDigit(*p)) {
            buf.push_back(static_cast<char>(*p++));
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;
    if (p != end && (*p == Char('e') || *p == Char('E'))) {
        buf.push_back('e');
        ++p;
        if (p != end && (*p == Char('+') || *p == Char('-')))
            buf.push_back(static_cast<char>(*p++));
        int exponentDigits = 0;
        while (p != end && isDigit(*p)) {
            buf.push_back(static_cast<char>(*p++));
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return p == end;
}

// Converts text that passed copyFloatText. An overflow is refused; a value
// too small for a double becomes zero, as Val makes it.
std::optional<double> convertFloatText(const std::string &buf)
{
    double value = 0;
    const char *first = buf.data();
    const char *last = buf.data() + buf.size();
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc() && ptr == last)
        return value;
    if (ec != std::errc::result_out_of_range)
        return std::nullopt;
    // Out of range: tell underflow from overflow by the decimal magnitude.
    const char *e = std::strchr(first, 'e');
    // strtol saturates an exponent of any length; kept far from the limits,
    // the magnitude below cannot overflow.
    const long exponent = std::clamp(e ? std::strtol(e + 1, nullptr, 10) : 0L, -1000000000L, 1000000000L);
    const char *mantissaEnd = e ? e : last;
    long intDigits = 0;
    bool seenNonZero = false;
    long leadingFractionZeros = 0;
    bool inFraction = false;
    for (const char *q = first; q != mantissaEnd; ++q) {
        if (*q == '-')
            continue;
        if (*q == '.') {
            inFraction = true;
            continue;
        }
        if (!inFraction) {
            if (seenNonZero || *q != '0')
                ++intDigits;
        } else if (!seenNonZero && intDigits == 0 && *q == '0') {
            ++leadingFractionZeros;
        }
        if (*q != '0')
            seenNonZero = true;
    }
    long magnitude = (intDigits > 0 ? intDigits : -leadingFractionZeros) + exponent;
    if (magnitude < 0)
        return buf.front() == '-' ? -0.0 : 0.0;
    return std::nullopt;
}

template <typename Char> std::optional<double> parseFloat(const Char *p, const Char *end, bool commaIsPoint)
{
    while (p != end && isBlank(*p))
        ++p;
    while (end != p && isBlank(end[-1]))
        --end;
    std::string buf;
    if (!copyFloatText(p, end, buf, commaIsPoint))
        return std::nullopt;
    return convertFloatText(buf);
}

// --- formatting ---------------------------------------------------------

// The value's decimal form with 15 significant digits, the precision of the
// programs' number-to-text conversions: digits[0..14], and the decimal
// exponent of the first digit (value = d0.d1d2... * 10^exponent).
struct Decimal15
{
    bool negative = false;
    char digits[15];
    int exponent = 0;
};

Decimal15 toDecimal15(double value)
{
    // "%.14e" is locale-independent for the digits; only the decimal point
    // follows LC_NUMERIC, and it is skipped by position here.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    Decimal15 d;
    const char *p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    int n = 0;
    for (; *p && *p != 'e' && n < 15; ++p) {
        if (*p >= '0' && *p <= '9')
            d.digits[n++] = *p;
    }
    while (*p && *p != 'e')
        ++p;
    d.exponent = *p ? std::atoi(p + 1) : 0;
    return d;
}

void appendSpecial(std::string &out, double value)
{
    if (std::isnan(value))
        out += "Nan";
    else
        out += value > 0 ? "+Inf" : "-Inf";
}

// FloatToStr's general form with the given decimal separator.
void appendGeneralImpl(std::string &out, double value, char sep)
{
    if (!std::isfinite(value)) {
        appendSpecial(out, value);
        return;
    }
    if (value == 0) {
        out += '0';
        return;
    }
    Decimal15 d = toDecimal15(value);
    int n = 15;
    while (n > 1 && d.digits[n - 1] == '0')
        --n;
    if (d.negative)
        out += '-';
    const int e = d.exponent;
    if (e >= 15 || e < -4) {
        out += d.digits[0];
        if (n > 1) {
            out += sep;
            out.append(d.digits + 1, n - 1);
        }
        out += 'E';
        if (e < 0)
            out += '-';
        char ebuf[8];
        auto [ptr, ec] = std::to_chars(ebuf, ebuf + sizeof ebuf, e < 0 ? -e : e);
        (void)ec;
        out.append(ebuf, ptr);
        return;
    }
    if (e >= 0) {
        for (int i = 0; i <= e; ++i)
            out += i < n ? d.digits[i] : '0';
        if (n > e + 1) {
            out += sep;
            out.append(d.digits + e + 1, n - e - 1);
        }
    } else {
        out += '0';
        out += sep;
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out.append(d.digits, n);
    }
}

// FormatFloat("0.0") rounds the 15-digit decimal form,
// not the binary value, half away from zero to tenths; so 0.15, whose double
// lies a little below 0.15, still gives 0.2.
void appendOneDecimalImpl(std::string &out, double value, char sep)
{
    if (!std::isfinite(value)) {
        appendSpecial(out, value);
        return;
    }
    Decimal15 d = toDecimal15(value);
    // The pattern's fixed form holds at most 18 integer digits; beyond that
    // FormatFloat falls back to the general form.
    if (value != 0 && d.exponent + 1 > 18) {
        appendGeneralImpl(out, value, sep);
        return;
    }
    std::uint64_t tenths = 0;
    if (value != 0) {
        // Digits with a weight of at least 1/10: those before the point and one after.
        const int keep = d.exponent + 2;
        for (int i = 0; i < keep; ++i)
            tenths = tenths * 10 + (i < 15 ? std::uint64_t(d.digits[i] - '0') : 0);
        if (keep >= 0 && keep < 15 && d.digits[keep] >= '5')
            ++tenths;
    }
    // A value that rounds to zero shows no sign.
    if (d.negative && tenths != 0)
        out += '-';
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, tenths / 10);
    (void)ec;
    out.append(buf, ptr);
    out += sep;
    out += static_cast<char>('0' + tenths % 10);
}

// Formats with '.' and puts the wanted separator in, for separators that are
// not ASCII (the collectors' and the desktop's are).
QString withSeparator(const std::string &ascii, QChar sep)
{
    QString s = QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
    if (sep != QLatin1Char('.')) {
        qsizetype i = s.indexOf(QLatin1Char('.'));
        if (i >= 0)
            s[i] = sep;
    }
    return s;
}

} // namespace

std::int32_t strToInt(QStringView text)
{
    const char16_t *p = text.utf16();
    if (auto v = parseInt(p, p + text.size()))
        return *v;
    throwInvalidInteger(text.toString());
}

std::int32_t strToInt(std::string_view utf8)
{
    if (auto v = tryStrToInt(utf8))
        return *v;
    throwInvalidInteger(fromUtf8(utf8));
}

std::optional<std::int32_t> tryStrToInt(std::string_view utf8)
{
    return parseInt(utf8.data(), utf8.data() + utf8.size());
}

double strToFloat(QStringView text)
{
    const char16_t *p = text.utf16();
    if (auto v = parseFloat(p, p + text.size(), false))
        return *v;
    throwInvalidFloat(text.toString());
}

std::optional<double> tryStrToFloat(std::string_view utf8)
{
    return parseFloat(utf8.data(), utf8.data() + utf8.size(), false);
}

double readWeight(QStringView text)
{
    const char16_t *p = text.utf16();
    if (auto v = parseFloat(p, p + text.size(), true))
        return *v;
    throwInvalidFloat(text.toString());
}

double readWeight(std::string_view utf8)
{
    if (auto v = parseFloat(utf8.data(), utf8.data() + utf8.size(), true))
        return *v;
    throwInvalidFloat(fromUtf8(utf8));
}

std::optional<double> tryReadWeight(std::string_view utf8)
{
    return parseFloat(utf8.data(), utf8.data() + utf8.size(), true);
}

std::optional<double> tryReadWeight(QStringView text)
{
    const char16_t *p = text.utf16();
    return parseFloat(p, p + text.size(), true);
}

QString formatOneDecimal(double value, QChar decimalSeparator)
{
    std::string out;
    appendOneDecimalImpl(out, value, '.');
    return withSeparator(out, decimalSeparator);
}

void appendOneDecimal(std::string &out, double value, char decimalSeparator)
{
    appendOneDecimalImpl(out, value, decimalSeparator);
}

void appendGeneral(std::string &out, double value, char decimalSeparator)
{
    appendGeneralImpl(out, value, decimalSeparator);
}

QString formatGeneral(double value, QChar decimalSeparator)
{
    std::string out;
    appendGeneralImpl(out, value, '.');
    return withSeparator(out, decimalSeparator);
}

QString trim(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin).toString();
}

void appendInt(std::string &out, std::int64_t value)
{
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, ptr);
}

} // namespace toolkit::text

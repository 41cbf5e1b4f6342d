#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>

// Conversions between values and their texts, as the programs' number formats
// have them. Every refusing conversion throws toolkit::Error with the message
// the user sees.
namespace toolkit::text {

// The program's number format (the collectors set ',' and '.', the desktop
// module '.' and ','). Used wherever a number is formatted "as the program does".
struct FormatSettings
{
    QChar decimalSeparator = QLatin1Char('.');
    QChar thousandSeparator = QLatin1Char(',');
};
FormatSettings &formatSettings();

// Text to whole number: optional blanks or tabs, an optional sign, decimal
// digits and nothing after; the value must fit a 32-bit signed integer.
// Throws toolkit::Error("\"<text>\" is an invalid integer") otherwise.
std::int32_t strToInt(QStringView text);
std::int32_t strToInt(std::string_view utf8);
std::optional<std::int32_t> tryStrToInt(std::string_view utf8);

// Text to floating-point number with '.' as decimal point: optional blanks
// around, optional sign, digits with an optional fraction, optional exponent.
// Throws toolkit::Error("\"<text>\" is an invalid floating point number").
double strToFloat(QStringView text);
std::optional<double> tryStrToFloat(std::string_view utf8);

// The collectors' weight reading: blanks around ignored, the first ',' taken
// as the decimal point, a '.' also a decimal point; no grouping.
// "215,3" and "215.3" give 215.3; "1.215,3" is refused (throws as strToFloat,
// quoting the text as it was given).
double readWeight(QStringView text);
double readWeight(std::string_view utf8);
// The same reading without the refusal: nullopt for a text that is no weight.
std::optional<double> tryReadWeight(std::string_view utf8);
std::optional<double> tryReadWeight(QStringView text);

// FormatFloat("0.0"): one decimal, rounded half away from zero on the value's
// 15-significant-digit decimal form, at least one digit before the separator,
// no grouping.  formatOneDecimal(245.58, ',') == "245,6".
QString formatOneDecimal(double value, QChar decimalSeparator);
// The same appended to a UTF-8 buffer, for the writers.
void appendOneDecimal(std::string &out, double value, char decimalSeparator);

// FloatToStr: the general form with 15 significant digits, no trailing zeros,
// whole values without separator, exponent form ("1E15", "1,5E-5") for very
// large or small magnitudes.  formatGeneral(12.5, ',') == "12,5".
QString formatGeneral(double value, QChar decimalSeparator);
// The same appended to a UTF-8 buffer, for the writers.
void appendGeneral(std::string &out, double value, char decimalSeparator);

// Trim: removes blanks and control characters (codes 0 to 32) at both ends.
QString trim(QStringView text);

// Whole number as decimal digits, minus sign for negatives.
void appendInt(std::string &out, std::int64_t value);

} // namespace toolkit::text

/*
 * Checks the toolkit's conversions between text and numbers. strToInt and strToFloat each have a
 * throwing form, whose toolkit::Error message quotes the input, and a try form that returns an
 * empty optional instead; readWeight takes a comma or a point as decimal, and formatOneDecimal,
 * appendOneDecimal and formatGeneral write numbers with a separator the caller picks.
 * Parameterised suites pair each input with its validity and value, and the PrintTo overloads make
 * gtest name a failing row by its text. Tests that change the shared formatSettings() restore a
 * saved copy at the end so later tests see the defaults.
 */
#include "toolkit/core/error.h"
#include "toolkit/text/convert.h"

#include "qtprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

using namespace toolkit::text;

namespace {

using testsupport::errorOf;

// Control characters below 32 become "\x" plus their decimal code, so a tab shows as "\x9"; every
// other character passes through as UTF-8.
std::string printable(const QString &s)
{
    std::string out;
    for (QChar c : s) {
        if (c.unicode() < 32)
            out += "\\x" + std::to_string(c.unicode());
        else
            out += QString(c).toStdString();
    }
    return out;
}

} // namespace

// --- text to whole number ---------------------------------------------------------

struct IntCase
{
    const char *text; // UTF-8
    // value is only compared when valid is true; refused rows carry 0.
    bool valid;
    std::int32_t value;
};

// gtest finds this overload by argument-dependent lookup and uses it to print a failing row by its
// text rather than by raw bytes.
void PrintTo(const IntCase &c, std::ostream *os)
{
    *os << '"' << printable(QString::fromUtf8(c.text)) << '"';
}

class StrToIntTest : public ::testing::TestWithParam<IntCase>
{
};

// A valid row must give the same number through the QStringView, std::string_view and try entry
// points; an invalid row must throw with exactly the quoted message from both views while the try
// form returns nothing.
TEST_P(StrToIntTest, shouldReadValsGrammarAndRefuseAnythingElse)
{
    const IntCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    if (c.valid) {
        EXPECT_EQ(strToInt(QStringView(text)), c.value);
        EXPECT_EQ(strToInt(std::string_view(c.text)), c.value);
        ASSERT_TRUE(tryStrToInt(c.text).has_value());
        EXPECT_EQ(*tryStrToInt(c.text), c.value);
    } else {
        const QString expected = QStringLiteral("\"%1\" is an invalid integer").arg(text);
        EXPECT_EQ(errorOf([&] { strToInt(QStringView(text)); }), expected);
        EXPECT_EQ(errorOf([&] { strToInt(std::string_view(c.text)); }), expected);
        EXPECT_FALSE(tryStrToInt(c.text).has_value());
    }
}

// Accepted: leading blanks and tabs, one sign, leading zeros and the whole int32 range with its
// minimum. Refused: trailing blanks, any separator, hex or '$' prefixes, one past either limit, a
// leading newline or CR, and digits that are not ASCII.
INSTANTIATE_TEST_SUITE_P(Cases, StrToIntTest,
    ::testing::Values(IntCase { "0", true, 0 }, IntCase { "123", true, 123 }, IntCase { "-5", true, -5 },
        IntCase { "+7", true, 7 }, IntCase { "  42", true, 42 }, IntCase { "\t\t-3", true, -3 },
        IntCase { " \t 9", true, 9 }, IntCase { "2147483647", true, 2147483647 },
        IntCase { "-2147483648", true, std::numeric_limits<std::int32_t>::min() },
        IntCase { "00000000000000000012", true, 12 }, IntCase { "-0", true, 0 },
        // refused
        IntCase { "", false, 0 }, IntCase { " ", false, 0 }, IntCase { "-", false, 0 }, IntCase { "+", false, 0 },
        IntCase { "12 ", false, 0 }, IntCase { "12\t", false, 0 }, IntCase { "1.5", false, 0 },
        IntCase { "1,5", false, 0 }, IntCase { "1.000", false, 0 }, IntCase { "12a", false, 0 },
        IntCase { "a12", false, 0 }, IntCase { "1 2", false, 0 }, IntCase { "- 1", false, 0 },
        IntCase { "--1", false, 0 }, IntCase { "2147483648", false, 0 }, IntCase { "-2147483649", false, 0 },
        IntCase { "99999999999999999999", false, 0 }, IntCase { "0x10", false, 0 }, IntCase { "$10", false, 0 },
        IntCase { "\n5", false, 0 }, IntCase { "\r5", false, 0 },
        IntCase { "\xEF\xBC\x95", false, 0 } /* fullwidth 5 */, IntCase { "\xD9\xA1", false, 0 } /* Arabic-Indic 1 */));

// The message quotes the input as given, blanks included; UTF-8 bytes in a std::string_view are
// decoded before they are quoted.
TEST(StrToInt, shouldQuoteTheTextAsGivenInItsMessage)
{
    EXPECT_EQ(errorOf([] { strToInt(QStringView(u"  12,5 ")); }), QStringLiteral("\"  12,5 \" is an invalid integer"));
    EXPECT_EQ(errorOf([] { strToInt(std::string_view("S\xC3\xA3o")); }),
        QStringLiteral("\"S\u00E3o\" is an invalid integer"));
}

// The parser must stop at the view's length: two characters of "12345" give 12 and left(3) of
// "678x" gives 678, so it cannot rely on a terminator or on what follows.
TEST(StrToInt, shouldReadOnlyTheViewNotWhatFollowsIt)
{
    const char text[] = "12345";
    EXPECT_EQ(strToInt(std::string_view(text, 2)), 12);
    QString s = QStringLiteral("678x");
    EXPECT_EQ(strToInt(QStringView(s).left(3)), 678);
}

// --- text to floating-point number -------------------------------------------------

struct FloatCase
{
    const char *text;
    bool valid;
    double value;
};

void PrintTo(const FloatCase &c, std::ostream *os)
{
    *os << '"' << printable(QString::fromUtf8(c.text)) << '"';
}

class StrToFloatTest : public ::testing::TestWithParam<FloatCase>
{
};

// Valid rows must agree between the QStringView and try forms; refused ones throw with the
// floating point wording and the try form returns nothing.
TEST_P(StrToFloatTest, shouldReadAPointNumberAndRefuseAnythingElse)
{
    const FloatCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    if (c.valid) {
        EXPECT_DOUBLE_EQ(strToFloat(QStringView(text)), c.value);
        ASSERT_TRUE(tryStrToFloat(c.text).has_value());
        EXPECT_DOUBLE_EQ(*tryStrToFloat(c.text), c.value);
    } else {
        EXPECT_EQ(errorOf([&] { strToFloat(QStringView(text)); }),
            QStringLiteral("\"%1\" is an invalid floating point number").arg(text));
        EXPECT_FALSE(tryStrToFloat(c.text).has_value());
    }
}

// Blanks and CR/LF around the number are allowed, and a point may stand alone on either side of
// the digits. Underflow reads as 0, while overflow such as "1e400" is refused, as are inf, nan,
// hex floats, a dangling exponent and an exponent too large for any integer type.
INSTANTIATE_TEST_SUITE_P(Cases, StrToFloatTest,
    ::testing::Values(FloatCase { "1.5", true, 1.5 }, FloatCase { " 1.5 ", true, 1.5 }, FloatCase { "-2", true, -2 },
        FloatCase { "+3.25", true, 3.25 }, FloatCase { ".5", true, 0.5 }, FloatCase { "5.", true, 5 },
        FloatCase { "1e3", true, 1000 }, FloatCase { "1E-2", true, 0.01 }, FloatCase { "2.5e+2", true, 250 },
        FloatCase { "\t7\r\n", true, 7 }, FloatCase { "0", true, 0 }, FloatCase { "245.58", true, 245.58 },
        FloatCase { "007.50", true, 7.5 }, FloatCase { "1e-400", true, 0 } /* too small: zero */,
        // Exponents past any integer type: the digits before them still count.
        FloatCase { "0.001e-99999999999999999999", true, 0 }, FloatCase { "-1e-99999999999999999999", true, 0 },
        // refused
        FloatCase { "", false, 0 }, FloatCase { "   ", false, 0 }, FloatCase { ".", false, 0 },
        FloatCase { "-", false, 0 }, FloatCase { "1,5", false, 0 }, FloatCase { "1.2.3", false, 0 },
        FloatCase { "1.000,5", false, 0 }, FloatCase { "e5", false, 0 }, FloatCase { "1e", false, 0 },
        FloatCase { "1e+", false, 0 }, FloatCase { "abc", false, 0 }, FloatCase { "1 5", false, 0 },
        FloatCase { "inf", false, 0 }, FloatCase { "nan", false, 0 }, FloatCase { "1e400", false, 0 },
        FloatCase { "0x1p3", false, 0 }, FloatCase { "--1", false, 0 }, FloatCase { "+-1", false, 0 },
        FloatCase { "12kg", false, 0 }, FloatCase { "66633000000002E30955385798056135161", false, 0 },
        FloatCase { "1e99999999999999999999", false, 0 }));

TEST(StrToFloat, shouldIgnoreTheProgramsSeparators)
{
    // The text form of the files is fixed; the program's format does not change it.
    FormatSettings saved = formatSettings();
    formatSettings().decimalSeparator = QLatin1Char(',');
    formatSettings().thousandSeparator = QLatin1Char('.');
    // Even with ',' as the program's decimal separator, the point is read and the comma is
    // refused.
    EXPECT_DOUBLE_EQ(strToFloat(u"12.5"), 12.5);
    EXPECT_FALSE(tryStrToFloat("12,5").has_value());
    formatSettings() = saved;
}

// --- the collectors' weight reading ------------------------------------------------

class ReadWeightTest : public ::testing::TestWithParam<FloatCase>
{
};

// One comma or one point is the decimal; a text with both, or with two of either, is refused with
// the same message strToFloat gives.
TEST_P(ReadWeightTest, shouldTakeTheFirstCommaOrAPointAsTheDecimalPoint)
{
    const FloatCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    if (c.valid) {
        EXPECT_DOUBLE_EQ(readWeight(QStringView(text)), c.value);
        EXPECT_DOUBLE_EQ(readWeight(std::string_view(c.text)), c.value);
    } else {
        const QString expected = QStringLiteral("\"%1\" is an invalid floating point number").arg(text);
        EXPECT_EQ(errorOf([&] { readWeight(QStringView(text)); }), expected);
        EXPECT_EQ(errorOf([&] { readWeight(std::string_view(c.text)); }), expected);
    }
}

// "1,5e2" reads as 150, so an exponent still follows a comma decimal; "1.215,3" is refused because
// no thousands separator is recognised, blanks around it or not.
INSTANTIATE_TEST_SUITE_P(Cases, ReadWeightTest,
    ::testing::Values(FloatCase { "215,3", true, 215.3 }, FloatCase { "215.3", true, 215.3 },
        FloatCase { " 245,5 ", true, 245.5 }, FloatCase { "  245.5\t", true, 245.5 }, FloatCase { "245", true, 245 },
        FloatCase { "0,5", true, 0.5 }, FloatCase { ",5", true, 0.5 }, FloatCase { "-1,5", true, -1.5 },
        FloatCase { "245,58", true, 245.58 }, FloatCase { "1,5e2", true, 150 },
        // refused
        FloatCase { "1.215,3", false, 0 }, FloatCase { "1,215,3", false, 0 }, FloatCase { "1,2.3", false, 0 },
        FloatCase { "", false, 0 }, FloatCase { "  ", false, 0 }, FloatCase { "abc", false, 0 },
        FloatCase { "245,5kg", false, 0 }, FloatCase { "1.2.3", false, 0 }, FloatCase { ",", false, 0 },
        FloatCase { " 1.215,3 ", false, 0 }));

// --- FormatFloat("0.0") --------------------------------------------------------------

struct FormatCase
{
    double value;
    char separator;
    const char *expected;
};

void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << std::to_string(c.value) << " '" << c.separator << "' -> " << c.expected;
}

class FormatOneDecimalTest : public ::testing::TestWithParam<FormatCase>
{
};

// Both functions must produce the same text; appendOneDecimal adds to an existing string, which
// the "x" prefix checks is kept.
TEST_P(FormatOneDecimalTest, shouldRoundTheFifteenDigitFormHalfAwayFromZero)
{
    const FormatCase &c = GetParam();
    EXPECT_EQ(formatOneDecimal(c.value, QLatin1Char(c.separator)), QString::fromLatin1(c.expected));
    std::string out = "x";
    appendOneDecimal(out, c.value, c.separator);
    EXPECT_EQ(out, std::string("x") + c.expected);
}

// Rounding is half away from zero: 0.05 gives 0.1, -0.05 gives -0.1, and -0.04 gives 0.0 with no
// minus sign. At 123456789012345.67 the 15-digit form is already 123456789012346, so the decimal
// is 0; 1e19 switches to exponent form "1E19" with no decimal at all.
INSTANTIATE_TEST_SUITE_P(Cases, FormatOneDecimalTest,
    ::testing::Values(FormatCase { 245.58, ',', "245,6" }, FormatCase { 245.58, '.', "245.6" },
        FormatCase { 245.0, '.', "245.0" }, FormatCase { 215.3, '.', "215.3" }, FormatCase { 0, '.', "0.0" },
        FormatCase { -0.0, '.', "0.0" }, FormatCase { 0.5, '.', "0.5" }, FormatCase { 0.05, '.', "0.1" },
        FormatCase { 0.04, '.', "0.0" }, FormatCase { 0.09, '.', "0.1" }, FormatCase { 0.0049, '.', "0.0" },
        // 0.15, 1.45 and 2.675 lie a little below their decimal texts as doubles;
        // the 15-digit form rounds them up all the same.
        FormatCase { 0.15, '.', "0.2" }, FormatCase { 1.45, '.', "1.5" }, FormatCase { 2.675, '.', "2.7" },
        FormatCase { 0.25, '.', "0.3" }, FormatCase { 0.35, '.', "0.4" }, FormatCase { -0.05, '.', "-0.1" },
        FormatCase { -0.04, '.', "0.0" }, FormatCase { -245.58, ',', "-245,6" }, FormatCase { 9.96, '.', "10.0" },
        FormatCase { 99.95, '.', "100.0" }, FormatCase { 1234567.89, ',', "1234567,9" },
        FormatCase { 123456789012.34, '.', "123456789012.3" },
        FormatCase { 123456789012345.67, '.', "123456789012346.0" }, FormatCase { 1e17, '.', "100000000000000000.0" },
        FormatCase { 1e19, ',', "1E19" }));

// Values that are no numbers get fixed names instead of digits.
TEST(FormatOneDecimal, shouldNameValuesThatAreNoNumbers)
{
    EXPECT_EQ(formatOneDecimal(std::numeric_limits<double>::quiet_NaN(), QLatin1Char('.')), QStringLiteral("Nan"));
    EXPECT_EQ(formatOneDecimal(std::numeric_limits<double>::infinity(), QLatin1Char('.')), QStringLiteral("+Inf"));
    EXPECT_EQ(formatOneDecimal(-std::numeric_limits<double>::infinity(), QLatin1Char('.')), QStringLiteral("-Inf"));
}

// The separator may be any QChar: 1.25 rounds up to 1.3 and the non-ASCII character 0x066B goes
// between the digits.
TEST(FormatOneDecimal, shouldAcceptAnySeparatorCharacter)
{
    EXPECT_EQ(formatOneDecimal(1.25, QChar(0x066B)), QStringLiteral("1\u066B3"));
}

// --- FloatToStr ---------------------------------------------------------------------

class FormatGeneralTest : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatGeneralTest, shouldWriteFifteenSignificantDigitsWithoutTrailingZeros)
{
    const FormatCase &c = GetParam();
    // formatGeneral takes the same separator argument as formatOneDecimal but fixes no number of
    // decimals.
    EXPECT_EQ(formatGeneral(c.value, QLatin1Char(c.separator)), QString::fromLatin1(c.expected));
}

// At most 15 significant digits with trailing zeros dropped, so 0.1 + 0.2 prints "0.3" and 1/3
// stops at fifteen 3s. Plain notation holds for 0.0001 and 999999999999999, exponent form from
// 1E-5 down and from 1E15 up, and exponents carry no '+' or leading zeros.
INSTANTIATE_TEST_SUITE_P(Cases, FormatGeneralTest,
    ::testing::Values(FormatCase { 12.5, ',', "12,5" }, FormatCase { 12, ',', "12" }, FormatCase { 245, '.', "245" },
        FormatCase { 245.5, '.', "245.5" }, FormatCase { 0, '.', "0" }, FormatCase { -0.0, '.', "0" },
        FormatCase { 123456, '.', "123456" }, FormatCase { 0.1 + 0.2, '.', "0.3" }, FormatCase { -12.5, '.', "-12.5" },
        FormatCase { 1.0 / 3, '.', "0.333333333333333" }, FormatCase { 2.0 / 3, '.', "0.666666666666667" },
        FormatCase { 0.0001, '.', "0.0001" }, FormatCase { 0.00012, ',', "0,00012" },
        FormatCase { 0.00001, '.', "1E-5" }, FormatCase { 1.5e-5, ',', "1,5E-5" }, FormatCase { -1e-10, '.', "-1E-10" },
        FormatCase { 999999999999999.0, '.', "999999999999999" }, FormatCase { 1e15, '.', "1E15" },
        FormatCase { 123456789012345678.0, '.', "1.23456789012346E17" }, FormatCase { 1e100, '.', "1E100" },
        FormatCase { 1.7976931348623157e308, '.', "1.79769313486232E308" },
        FormatCase { 5e-324, '.', "4.94065645841247E-324" }, FormatCase { 100, '.', "100" },
        FormatCase { 1234.5678, ',', "1234,5678" }));

TEST(FormatGeneral, shouldNameValuesThatAreNoNumbers)
{
    EXPECT_EQ(formatGeneral(std::numeric_limits<double>::quiet_NaN(), QLatin1Char('.')), QStringLiteral("Nan"));
    EXPECT_EQ(formatGeneral(-std::numeric_limits<double>::infinity(), QLatin1Char('.')), QStringLiteral("-Inf"));
}

TEST(FormatGeneral, shouldReadBackToTheSameTextThroughStrToFloat)
{
    // For each value, the printed text parsed by strToFloat and printed again gives the same text,
    // so formatGeneral output with '.' stays within strToFloat's grammar, exponent forms included.
    for (double v : { 0.1, 245.5, 123456.0, 1e-7, 3.14159265358979, 9.87654321e20 }) {
        const QString text = formatGeneral(v, QLatin1Char('.'));
        EXPECT_EQ(formatGeneral(strToFloat(text), QLatin1Char('.')), text);
    }
}

// --- Trim and whole numbers ---------------------------------------------------------

TEST(Trim, shouldRemoveBlanksAndControlCharactersAtBothEndsOnly)
{
    // Characters up to 32 go from both ends only: an inner tab stays, and an empty or all-blank
    // input gives an empty string.
    EXPECT_EQ(trim(u"  a b  "), QStringLiteral("a b"));
    EXPECT_EQ(trim(u"\t\r\na\x01"), QStringLiteral("a"));
    EXPECT_EQ(trim(u""), QString());
    EXPECT_EQ(trim(u"   "), QString());
    EXPECT_EQ(trim(u"a"), QStringLiteral("a"));
    EXPECT_EQ(trim(u"a\tb"), QStringLiteral("a\tb"));
    // A no-break space (160) is no control character.
    EXPECT_EQ(trim(u"\u00A0a\u00A0"), QStringLiteral("\u00A0a\u00A0"));
}

TEST(AppendInt, shouldWriteDecimalDigitsWithAMinusForNegatives)
{
    std::string out;
    // Each call appends to the same string, and the int64 minimum, whose magnitude has no positive
    // int64, must still print whole.
    appendInt(out, 0);
    out += ' ';
    appendInt(out, -5);
    out += ' ';
    appendInt(out, 1234);
    out += ' ';
    appendInt(out, std::numeric_limits<std::int64_t>::max());
    out += ' ';
    appendInt(out, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(out, "0 -5 1234 9223372036854775807 -9223372036854775808");
}

TEST(FormatSettings, shouldStartAsTheDesktopsAndKeepWhatTheProgramSets)
{
    // A default-constructed FormatSettings has '.' and ','; formatSettings() returns the shared
    // instance by reference, so a change through it lasts until the saved copy is assigned back.
    FormatSettings saved = formatSettings();
    EXPECT_EQ(FormatSettings().decimalSeparator, QLatin1Char('.'));
    EXPECT_EQ(FormatSettings().thousandSeparator, QLatin1Char(','));
    formatSettings().decimalSeparator = QLatin1Char(',');
    EXPECT_EQ(formatSettings().decimalSeparator, QLatin1Char(','));
    formatSettings() = saved;
}

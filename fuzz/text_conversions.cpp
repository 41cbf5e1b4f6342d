// The conversions of values read from files: every reading of a number from
// its text, in both forms the programs hold texts in, and the formatting of
// any value the readings can give. A whole number read back from its own
// digits must give itself.

#include "fuzz.h"

#include "toolkit/text/convert.h"

#include <QString>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    namespace t = toolkit::text;
    const std::string_view utf8(reinterpret_cast<const char *>(data), size);
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));

    std::string digits;
    if (const auto n = t::tryStrToInt(utf8)) {
        t::appendInt(digits, *n);
        if (t::strToInt(std::string_view(digits)) != *n)
            fuzz::finding("a whole number does not read back from its digits");
    }
    fuzz::refused([&] { (void)t::strToInt(utf8); });
    fuzz::refused([&] { (void)t::strToInt(QStringView(text)); });
    fuzz::refused([&] { (void)t::strToFloat(QStringView(text)); });
    (void)t::tryStrToFloat(utf8);
    double weight = 0;
    if (!fuzz::refused([&] { weight = t::readWeight(utf8); })) {
        for (const char separator : { ',', '.' }) {
            std::string out;
            t::appendOneDecimal(out, weight, separator);
            (void)t::formatOneDecimal(weight, QLatin1Char(separator));
            (void)t::formatGeneral(weight, QLatin1Char(separator));
        }
    }
    fuzz::refused([&] { (void)t::readWeight(QStringView(text)); });
    (void)t::trim(QStringView(text));

    // Any double, as a file's value could become one.
    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        std::string out;
        t::appendOneDecimal(out, v, ',');
        (void)t::formatOneDecimal(v, QLatin1Char(','));
        (void)t::formatGeneral(v, QLatin1Char('.'));
        std::int64_t i;
        std::memcpy(&i, data, sizeof i);
        out.clear();
        t::appendInt(out, i);
    }
    return 0;
}

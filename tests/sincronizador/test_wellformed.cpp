// What makes an exchange file's text not well-formed XML although a lenient
// parser would load it, and what well-formed XML may hold.
#include "sincronizador/wellformed.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One input text, whether it should pass as well-formed, and where the first fault should be
// reported.
struct Case
{
    const char *name;
    std::string text;
    bool wellFormed;
    // Byte offset from the start of the text to the first fault. It is ignored for well-formed
    // cases, so they leave it at zero.
    std::size_t offset = 0; // of the fault
};

// Makes gtest show a case by its name rather than dumping the struct's bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Long enough that the sixteen-byte steps run past the fault's neighbours.
const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EMBLOCAMENTO>\n<BLOCO PRODUTOR=\"";

// Each faulty case's offset is counted in bytes past head. For example, in TruncatedUtf8AtTheEnd
// the text x, quote, slash, greater-than and newline make 5 bytes and the closing tag makes 15, so
// the lone lead byte sits at head.size() + 20.
const Case cases[] = {
    { "PlainRecord", head + "Fazenda Boa Vista\" ENDERECO=\"Rua 1\"/>\n</EMBLOCAMENTO>\n", true },
    { "PredefinedEntitiesAndCharacterReferences",
        head + "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; &#x9;&#10;&#xD;&#233;\"/>\n</EMBLOCAMENTO>\n", true },
    { "MultiByteCharacters", head + "José Araújo — São João 𝄞\"/>\n</EMBLOCAMENTO>\n", true },
    { "SingleQuotesHoldingDoubleQuotes", head + "x\" OBS1='diz \"oi\" &amp; sai'/>\n</EMBLOCAMENTO>\n", true },
    { "CommentCdataAndInstruction",
        head + "x\"/>\n<!-- a < b & c -->\n<![CDATA[ <raw> & ]]>\n<?pi x < y?>\n</EMBLOCAMENTO>\n", true },
    { "ByteOrderMark", "\xEF\xBB\xBF" + head + "x\"/>\n</EMBLOCAMENTO>\n", true },
    { "RawLessThanInAValue", head + "0123456789abcdef<b\"/>\n</EMBLOCAMENTO>\n", false, head.size() + 16 },
    { "UndeclaredEntity", head + "0123456789abcdef&nbsp;\"/>\n</EMBLOCAMENTO>\n", false, head.size() + 16 },
    { "UndeclaredEntityInText", head + "x\"/>\n&nbsp;\n</EMBLOCAMENTO>\n", false, head.size() + 5 },
    { "AmpersandWithoutReference", head + "a & b\"/>\n</EMBLOCAMENTO>\n", false, head.size() + 2 },
    { "ReferenceToAControlCharacter", head + "&#x1;\"/>\n</EMBLOCAMENTO>\n", false, head.size() },
    { "DecimalReferenceToAControlCharacter", head + "&#27;\"/>\n</EMBLOCAMENTO>\n", false, head.size() },
    { "ReferenceBeyondUnicode", head + "&#x110000;\"/>\n</EMBLOCAMENTO>\n", false, head.size() },
    { "RawControlCharacter", head + "0123456789abcdef\x01\"/>\n</EMBLOCAMENTO>\n", false, head.size() + 16 },
    { "Latin1Byte", head + "Jos\xe9\"/>\n</EMBLOCAMENTO>\n", false, head.size() + 3 },
    { "OverlongUtf8", head + "\xC0\xAF\"/>\n</EMBLOCAMENTO>\n", false, head.size() },
    { "Utf8Surrogate", head + "\xED\xA0\x80\"/>\n</EMBLOCAMENTO>\n", false, head.size() },
    { "TruncatedUtf8AtTheEnd", head + "x\"/>\n</EMBLOCAMENTO>\xC3", false, head.size() + 20 },
    { "RepeatedAttribute", head + "P\" ENDERECO=\"E\" PRODUTOR=\"Q\"/>\n</EMBLOCAMENTO>\n", false, head.size() + 16 },
    { "DocumentTypeDeclaration", "<!DOCTYPE x [<!ENTITY nbsp \"&#160;\">]>\n<EMBLOCAMENTO/>\n", false, 0 },
};

// Empty fixture that only binds Case as the parameter type.
class WellFormed : public ::testing::TestWithParam<Case>
{
};

TEST_P(WellFormed, isTold)
{
    const Case &c = GetParam();
    const auto found = sincronizador::findMalformation(c.text);
    if (c.wellFormed) {
        // gtest evaluates the streamed message only when the check fails, so found is dereferenced
        // only when it holds a value.
        EXPECT_FALSE(found.has_value()) << found->what.toStdString() << " at " << found->offset;
        return;
    }
    // ASSERT ends the test here when nothing was found, so the lines below never dereference an
    // empty result.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->offset, c.offset) << found->what.toStdString();
    // Every reported fault must carry a description as well as an offset.
    EXPECT_FALSE(found->what.isEmpty());
}

// Each test takes the case's name, so the names in cases must stay unique and valid as gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Texts, WellFormed, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace

// Date fields, index field lists and emptying of the in-memory table, and the
// conversions the desktop module's writer and weight reading use.
#include "toolkit/core/error.h"
#include "toolkit/data/memtable.h"
#include "toolkit/text/convert.h"

#include <QDate>

#include <gtest/gtest.h>

using toolkit::data::FieldType;
using toolkit::data::MemTable;

namespace {

// Fixture with three fields by position: 0 is N (integer), 1 is T (text, size 5), 2 is D (date).
// The table is opened in SetUp, so each test starts with an open, empty table.
class TableTest : public ::testing::Test
{
protected:
    MemTable t;

    void SetUp() override
    {
        t.addFieldDef(QStringLiteral("N"), FieldType::Integer);
        t.addFieldDef(QStringLiteral("T"), FieldType::Text, 5);
        t.addFieldDef(QStringLiteral("D"), FieldType::Date);
        t.open();
    }

    // Sets fields by position, so it relies on the field order given in SetUp.
    void add(int n, const QString &text, QDate date)
    {
        t.append();
        t.setInteger(0, n);
        t.setText(1, text);
        t.setDate(2, date);
        t.post();
    }

    // Reads N row by row in the table's current order, so the result shows whichever index is
    // active.
    std::vector<int> order()
    {
        std::vector<int> out;
        for (int r = 0; r < t.recordCount(); ++r)
            out.push_back(t.valueAt(r, 0).toInt());
        return out;
    }
};

TEST_F(TableTest, shouldHoldDatesWithNullsAndOrderThemByDay)
{
    add(1, QStringLiteral("a"), QDate(2024, 3, 15));
    add(2, QStringLiteral("b"), QDate());
    // Earlier than 2024, so sorting by D puts record 3 before record 1.
    add(3, QStringLiteral("c"), QDate(1899, 12, 30));
    t.first();
    EXPECT_EQ(t.dateAt(2), QDate(2024, 3, 15));
    EXPECT_EQ(t[QStringLiteral("D")].asDate(), QDate(2024, 3, 15));
    EXPECT_EQ(t.valueAt(0, 2), QVariant(QDate(2024, 3, 15)));
    t.next();
    EXPECT_TRUE(t.isNull(2)) << "an invalid date sets null";
    EXPECT_FALSE(t.dateAt(2).isValid());
    EXPECT_FALSE(t.valueAt(1, 2).isValid());
    // Reading a date from the text field gives an invalid date without throwing, unlike the typed
    // setters below.
    EXPECT_EQ(t.dateAt(1), QDate()) << "not a date field";

    t.setIndexFieldNames(QStringLiteral("D"));
    EXPECT_EQ(order(), (std::vector<int> { 2, 3, 1 })) << "null first, then by day";
    // A successful locate moves the current record, so integerAt then reads record 3.
    EXPECT_TRUE(t.locate(QStringLiteral("D"), { QVariant(QDate(1899, 12, 30)) }));
    EXPECT_EQ(t.integerAt(0), 3);
    EXPECT_FALSE(t.locate(QStringLiteral("D"), { QVariant(QDate(2000, 1, 1)) }));

    // The failed locate left record 3 current, so the edit gives record 3 the date 2030 and moves
    // it last.
    t.edit();
    // Setters check the field type: a float into the date field and a date into the integer field
    // both throw.
    EXPECT_THROW(t.setFloat(2, 1.5), toolkit::Error);
    EXPECT_THROW(t.setDate(0, QDate(2024, 1, 1)), toolkit::Error);
    t.setDate(2, QDate(2030, 1, 1));
    t.post();
    EXPECT_EQ(order(), (std::vector<int> { 2, 1, 3 })) << "the index follows an edited date";
}

TEST_F(TableTest, shouldOrderByAnIndexFieldListKeptUpToDate)
{
    add(3, QStringLiteral("9"), QDate(2024, 1, 1));
    add(1, QStringLiteral("10"), QDate(2024, 1, 1));
    add(2, QStringLiteral("10"), QDate(2024, 1, 1));
    t.setIndexFieldNames(QStringLiteral("T;N"));
    EXPECT_EQ(t.indexFieldNames(), QStringLiteral("T;N"));
    // Texts compare by character code, so "10" sorts before "9". The tie on "10" is broken by N,
    // putting 1 before 2.
    EXPECT_EQ(order(), (std::vector<int> { 1, 2, 3 })) << "texts by code: 10 before 9";
    // A record appended later takes its sorted place without setting the index again.
    add(0, QStringLiteral("10"), QDate());
    EXPECT_EQ(order(), (std::vector<int> { 0, 1, 2, 3 }));
    // A field list does not create a named index.
    EXPECT_TRUE(t.indexNames().isEmpty());

    // A named index takes its place; the list does not count against the limit.
    t.setMaxIndexesCount(2);
    // PorN sorts on N, which gives the same 0,1,2,3 order as T;N with this data.
    t.addIndex(QStringLiteral("PorN"), QStringLiteral("N"));
    t.setIndexName(QStringLiteral("PorN"));
    EXPECT_TRUE(t.indexFieldNames().isEmpty());
    EXPECT_EQ(order(), (std::vector<int> { 0, 1, 2, 3 }));
    t.setIndexFieldNames(QStringLiteral("T;N"));
    EXPECT_TRUE(t.indexName().isEmpty());
    EXPECT_EQ(order(), (std::vector<int> { 0, 1, 2, 3 }));
    t.setIndexFieldNames(QString());
    // With no index, rows come back in the order they were appended: 3, 1, 2, 0.
    EXPECT_EQ(order(), (std::vector<int> { 3, 1, 2, 0 })) << "back to the order of appending";
    // A field name that does not exist throws.
    EXPECT_THROW(t.setIndexFieldNames(QStringLiteral("NADA")), toolkit::Error);
}

TEST_F(TableTest, shouldEmptyKeepingDefinitionsAndIndexFieldList)
{
    t.setIndexFieldNames(QStringLiteral("N"));
    add(2, QStringLiteral("b"), QDate(2024, 1, 1));
    add(1, QStringLiteral("a"), QDate(2024, 1, 1));
    // Removes the records only; the index list survives, so 5 and 4 come back sorted as 4, 5.
    t.emptyTable();
    EXPECT_TRUE(t.isOpen());
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.fieldCount(), 3);
    EXPECT_EQ(t.indexFieldNames(), QStringLiteral("N"));
    add(5, QStringLiteral("x"), QDate());
    add(4, QStringLiteral("y"), QDate());
    EXPECT_EQ(order(), (std::vector<int> { 4, 5 }));
}

TEST(TextAdditions, shouldReadWeightsWithoutThrowingAndFormatTheGeneralForm)
{
    // Accepts either a comma or a dot as the decimal separator and trims spaces. Grouped thousands
    // and empty text give a result that tests false.
    EXPECT_EQ(toolkit::text::tryReadWeight(std::string_view("245,5")), 245.5);
    EXPECT_EQ(toolkit::text::tryReadWeight(QStringView(u" 245.5 ")), 245.5);
    EXPECT_FALSE(toolkit::text::tryReadWeight(std::string_view("1.245,5")));
    EXPECT_FALSE(toolkit::text::tryReadWeight(QStringView(u"")));
    for (const auto &[value, text] : std::vector<std::pair<double, std::string>> {
             { 100, "100" }, { 245.5, "245.5" }, { 123456789012.0, "123456789012" }, { -0.25, "-0.25" }, { 0, "0" } }) {
        // appendGeneral adds to the end of the text, so the "x" prefix must stay. Whole numbers
        // print without a point, even large ones.
        std::string out = "x";
        toolkit::text::appendGeneral(out, value, '.');
        EXPECT_EQ(out, "x" + text);
    }
}

} // namespace

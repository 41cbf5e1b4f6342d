#include "toolkit/core/error.h"
#include "toolkit/data/memtable.h"

#include <QRandomGenerator>
#include <QSignalSpy>

#include "qtprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

using namespace toolkit::data;

namespace {

// A bale-like table: block key, machine, bale number, flag.
struct Bales
{
    MemTable t;
    Field emp, bloco, maq, num, flag, peso;

    Bales()
    {
        t.addFieldDef("COD_EMPRESA", FieldType::Integer);
        t.addFieldDef("SEQ_BLOCO", FieldType::Integer);
        t.addFieldDef("COD_MAQUINA", FieldType::Text, 3);
        t.addFieldDef("NUM_FARDO", FieldType::Text, 10);
        t.addFieldDef("FLAG", FieldType::Text, 1);
        t.addFieldDef("PESO", FieldType::Float);
        t.setMaxIndexesCount(100);
        t.open();
        emp = t.fieldByName("COD_EMPRESA");
        bloco = t.fieldByName("SEQ_BLOCO");
        maq = t.fieldByName("COD_MAQUINA");
        num = t.fieldByName("NUM_FARDO");
        flag = t.fieldByName("FLAG");
        peso = t.fieldByName("PESO");
    }

    void add(int e, int b, const QString &m, const QString &n, const QString &f = "N", double p = 1.5)
    {
        t.append();
        emp.setAsInteger(e);
        bloco.setAsInteger(b);
        maq.setAsString(m);
        num.setAsString(n);
        flag.setAsString(f);
        peso.setAsFloat(p);
        t.post();
    }

    QStringList visibleNums()
    {
        QStringList out;
        t.first();
        while (!t.eof()) {
            out << num.asString();
            t.next();
        }
        return out;
    }
};

} // namespace

TEST(MemTableCursor, WalksEveryRowOnceAndStopsAtTheEnds)
{
    Bales b;
    EXPECT_TRUE(b.t.eof());
    EXPECT_EQ(b.t.recNo(), -1);
    EXPECT_TRUE(b.maq.asString().isEmpty()); // no current row reads as null

    b.add(1, 1, "001", "         1");
    b.add(1, 1, "001", "         2");
    b.add(1, 1, "001", "         3");
    EXPECT_EQ(b.visibleNums(), QStringList({"         1", "         2", "         3"}));
    // next() on the last row stays there
    EXPECT_EQ(b.t.recNo(), 2);
    b.t.next();
    EXPECT_TRUE(b.t.eof());
    EXPECT_EQ(b.num.asString(), "         3");
    b.t.first();
    b.t.prior();
    EXPECT_TRUE(b.t.bof());
    EXPECT_EQ(b.t.recNo(), 0);
}

TEST(MemTableEditing, PostCancelAndDeleteKeepTheCursorSensible)
{
    Bales b;
    b.add(1, 1, "001", "A");
    b.add(1, 1, "001", "B");
    b.add(1, 1, "001", "C");

    b.t.first();
    b.t.next();
    b.t.edit();
    b.flag.setAsString("S");
    EXPECT_EQ(b.flag.asString(), "S"); // the edit buffer is what the fields read
    b.t.cancel();
    EXPECT_EQ(b.flag.asString(), "N");

    b.t.edit();
    b.flag.setAsString("S");
    b.t.post();
    EXPECT_EQ(b.flag.asString(), "S");
    EXPECT_EQ(b.t.recNo(), 1);

    // Delete the middle row: the cursor stays at the same place, now the next row.
    b.t.deleteRecord();
    EXPECT_EQ(b.num.asString(), "C");
    // Delete the last: the cursor goes to the new last.
    b.t.deleteRecord();
    EXPECT_EQ(b.num.asString(), "A");
    b.t.deleteRecord();
    EXPECT_TRUE(b.t.isEmpty());
    EXPECT_TRUE(b.t.eof());
    EXPECT_THROW(b.t.deleteRecord(), toolkit::Error);

    // Writing outside edit mode is a programming fault and says so.
    EXPECT_THROW(b.flag.setAsString("S"), toolkit::Error);
    // After deleting everything the table takes rows again.
    b.add(2, 2, "002", "D");
    EXPECT_EQ(b.visibleNums(), QStringList({"D"}));
}

TEST(MemTableFields, TextsAreCutToTheirSizeInCharactersAndNumbersConvertStrictly)
{
    MemTable t;
    t.addFieldDef("T", FieldType::Text, 3);
    t.addFieldDef("I", FieldType::Integer);
    t.addFieldDef("F", FieldType::Float);
    t.open();
    t.append();
    // An emoji is one character (two UTF-16 units) and is never split.
    t.fieldByName("T").setAsString(QString::fromUtf8("ç😀ãxyz"));
    EXPECT_EQ(t.fieldByName("T").asString(), QString::fromUtf8("ç😀ã"));
    t.fieldByName("T").setAsString(QString::fromUtf8("a😀"));
    EXPECT_EQ(t.fieldByName("T").asString(), QString::fromUtf8("a😀"));
    t.setTextUtf8(0, std::string_view("\xC3\xA7\xF0\x9F\x98\x80\xC3\xA3xyz"));
    EXPECT_EQ(t.textUtf8(0), std::string_view("\xC3\xA7\xF0\x9F\x98\x80\xC3\xA3"));
    // A lone surrogate has no UTF-8 form: it is kept as U+FFFD, as the files would hold it.
    t.setText(0, QString(QChar(0xD800)) + "b");
    EXPECT_EQ(t.textAt(0), QString(QChar(0xFFFD)) + "b");
    EXPECT_THROW(t.fieldByName("I").setAsString("12a"), toolkit::Error);
    EXPECT_THROW(t.fieldByName("I").setAsString("1.5"), toolkit::Error);
    EXPECT_THROW(t.fieldByName("I").setAsString("2147483648"), toolkit::Error);
    t.fieldByName("I").setAsString(" -42");
    t.post();
    EXPECT_EQ(t.fieldByName("I").asInteger(), -42);
    EXPECT_TRUE(t.fieldByName("F").isNull());
    EXPECT_EQ(t.fieldByName("F").asFloat(), 0.0);
    EXPECT_THROW(t.fieldByName("NOPE"), toolkit::Error);
}

TEST(MemTableIndex, SortsIntegersByValueTextsByCodeUnitAndKeepsEqualKeysInArrivalOrder)
{
    Bales b;
    b.add(10, 1, "001", "         9", "N", 1.0);
    b.add(2, 1, "001", "        10");
    b.add(10, 1, "001", "         9", "N", 2.0);
    b.add(2, 1, "001", "         9");
    b.add(2, 1, "00a", "         1");
    b.add(2, 1, "00A", "         1");
    b.t.addIndex("BLOCOS", "COD_EMPRESA;SEQ_BLOCO;COD_MAQUINA;NUM_FARDO");
    b.t.setIndexName("BLOCOS");

    QStringList seen;
    b.t.first();
    while (!b.t.eof()) {
        seen << QString("%1|%2|%3|%4").arg(b.emp.asInteger()).arg(b.maq.asString(), b.num.asString().trimmed()).arg(b.peso.asFloat());
        b.t.next();
    }
    // Right-aligned bale numbers sort numerically; 'A' < 'a'; 2 < 10 by value.
    EXPECT_EQ(seen, QStringList({"2|001|9|1.5", "2|001|10|1.5", "2|00A|1|1.5", "2|00a|1|1.5", "10|001|9|1", "10|001|9|2"}));

    // A row appended later lands at its sorted place.
    b.add(2, 1, "001", "         5");
    EXPECT_EQ(b.t.recNo(), 0); // the appended row stays current at its sorted place
    b.t.last();
    b.t.first();
    EXPECT_EQ(b.num.asString(), "         5");
    // The default order is still the arrival order.
    b.t.setIndexName("");
    b.t.last();
    EXPECT_EQ(b.num.asString(), "         5");
    EXPECT_THROW(b.t.setIndexName("NOPE"), toolkit::Error);
}

TEST(MemTableIndex, EditingAKeyFieldMovesTheRow)
{
    Bales b;
    b.add(1, 1, "001", "A");
    b.add(1, 2, "001", "B");
    b.t.addIndex("K", "COD_EMPRESA;SEQ_BLOCO");
    b.t.setIndexName("K");
    b.t.first();
    b.t.edit();
    b.bloco.setAsInteger(3);
    b.t.post();
    EXPECT_EQ(b.num.asString(), "A"); // still the current row, now last
    EXPECT_EQ(b.t.recNo(), 1);
    EXPECT_EQ(b.visibleNums(), QStringList({"B", "A"}));
}

// Filters served from the index range and filters evaluated row by row must
// agree with a plain evaluation, on random data, with and without the index.
TEST(MemTableFilter, AgreesWithAPlainEvaluationOnRandomData)
{
    Bales b;
    QRandomGenerator rng(1234);
    struct Row
    {
        int e, bl;
        QString m, n, f;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 600; ++i) {
        Row r{int(rng.bounded(3)), int(rng.bounded(5)), QString("00%1").arg(rng.bounded(3)),
              QString::number(rng.bounded(40)).rightJustified(10), rng.bounded(2) ? "S" : "N"};
        rows.push_back(r);
        b.add(r.e, r.bl, r.m, r.n, r.f);
    }
    b.t.addIndex("BLOCOS", "COD_EMPRESA;SEQ_BLOCO;COD_MAQUINA;NUM_FARDO");

    for (const bool indexed : {false, true}) {
        b.t.setIndexName(indexed ? "BLOCOS" : "");
        for (int e = 0; e < 3; ++e)
            for (int bl = 0; bl < 5; ++bl)
                for (const QString &extra : {QString(), QString(" AND FLAG='S'")}) {
                    b.t.setFiltered(false);
                    b.t.setFilter(QString("COD_EMPRESA = %1 AND SEQ_BLOCO   = %2%3").arg(e).arg(bl).arg(extra));
                    b.t.setFiltered(true);
                    std::vector<Row> expected;
                    for (const Row &r : rows)
                        if (r.e == e && r.bl == bl && (extra.isEmpty() || r.f == "S"))
                            expected.push_back(r);
                    if (indexed)
                        std::stable_sort(expected.begin(), expected.end(), [](const Row &x, const Row &y) {
                            return std::tie(x.m, x.n) < std::tie(y.m, y.n);
                        });
                    QStringList want;
                    for (const Row &r : expected)
                        want << r.m + r.n;
                    QStringList got;
                    b.t.first();
                    while (!b.t.eof()) {
                        got << b.maq.asString() + b.num.asString();
                        b.t.next();
                    }
                    ASSERT_EQ(got, want) << "indexed=" << indexed << " e=" << e << " bl=" << bl
                                         << extra.toStdString();
                    ASSERT_EQ(b.t.recordCount(), int(want.size()));

                    // locate finds the first visible match, in the current order
                    for (const Row &probe : {rows[0], rows[7], rows[99]}) {
                        const bool ok = b.t.locate("COD_MAQUINA;NUM_FARDO", {probe.m, probe.n}, CaseInsensitive);
                        const auto it = std::find_if(expected.begin(), expected.end(), [&](const Row &r) {
                            return r.m == probe.m && r.n == probe.n;
                        });
                        ASSERT_EQ(ok, it != expected.end());
                        if (ok) {
                            ASSERT_EQ(b.t.recNo(), int(it - expected.begin()));
                        }
                    }
                }
    }
}

TEST(MemTableFilter, TextFilterFollowsEditsAndSwitchingOffShowsEverything)
{
    Bales b;
    b.add(1, 1, "001", "A", "S");
    b.add(1, 1, "001", "B", "N");
    b.add(1, 1, "001", "C", "S");
    b.t.setFilter("FLAG='S'");
    EXPECT_EQ(b.t.recordCount(), 3); // not yet switched on
    b.t.setFiltered(true);
    EXPECT_EQ(b.visibleNums(), QStringList({"A", "C"}));
    // A row edited out of the filter leaves the visible rows.
    b.t.first();
    b.t.edit();
    b.flag.setAsString("N");
    b.t.post();
    EXPECT_EQ(b.visibleNums(), QStringList({"C"}));
    // locate sees only rows that pass the filter
    EXPECT_FALSE(b.t.locate("NUM_FARDO", {"B"}));
    b.t.setFiltered(false);
    b.t.setFilter("");
    EXPECT_EQ(b.visibleNums(), QStringList({"A", "B", "C"}));
    EXPECT_TRUE(b.t.locate("NUM_FARDO", {"B"}));
}

TEST(MemTableFilter, AcceptsOnlyItsGrammar)
{
    Bales b;
    const QStringList good = {
        "",
        "COD_EMPRESA = 1",
        "COD_EMPRESA = 1 AND SEQ_BLOCO   = -2",
        "FLAG='S'",
        "flag = 'it''s' and COD_EMPRESA=3",
    };
    for (const QString &f : good) {
        EXPECT_NO_THROW({
            b.t.setFilter(f);
            b.t.setFiltered(true);
            b.t.setFiltered(false);
        }) << f.toStdString();
    }
    const QStringList bad = {
        "COD_EMPRESA > 1", "COD_EMPRESA = 1 OR SEQ_BLOCO = 2", "COD_EMPRESA = 1.5", "COD_EMPRESA =",
        "FLAG='S", "FLAG=S", "COD_EMPRESA = 1 AND", "= 1", "COD_EMPRESA = 1 ANDSEQ_BLOCO = 2",
    };
    for (const QString &f : bad)
        EXPECT_THROW(b.t.setFilter(f), toolkit::Error) << f.toStdString();
    // A field the table lacks, or a text against a number field, fails when applied.
    b.t.setFilter("NOPE = 1");
    EXPECT_THROW(b.t.setFiltered(true), toolkit::Error);
    b.t.setFilter("COD_EMPRESA = 'x'");
    EXPECT_THROW(b.t.setFiltered(true), toolkit::Error);
}

TEST(MemTableLocate, MatchesWholeValuesOptionallyIgnoringCase)
{
    Bales b;
    b.add(1, 1, "00a", "        12");
    b.add(1, 1, "00A", "        12");
    b.add(1, 1, "00A", "       123");
    b.t.last();
    EXPECT_TRUE(b.t.locate("COD_MAQUINA;NUM_FARDO", {"00A", "        12"}));
    EXPECT_EQ(b.t.recNo(), 1);
    EXPECT_TRUE(b.t.locate("COD_MAQUINA;NUM_FARDO", {"00A", "        12"}, CaseInsensitive));
    EXPECT_EQ(b.t.recNo(), 0); // the first match in table order
    // whole values only: no partial key
    EXPECT_FALSE(b.t.locate("NUM_FARDO", {"1"}));
    // a failed locate leaves the cursor alone
    b.t.last();
    EXPECT_FALSE(b.t.locate("COD_MAQUINA;NUM_FARDO", {"007", "        12"}, CaseInsensitive));
    EXPECT_EQ(b.t.recNo(), 2);
    // case-insensitive over an index with letters falls back to a scan and still finds the first
    b.t.addIndex("M", "COD_MAQUINA;NUM_FARDO");
    b.t.setIndexName("M");
    EXPECT_TRUE(b.t.locate("COD_MAQUINA;NUM_FARDO", {"00a", "        12"}, CaseInsensitive));
    EXPECT_EQ(b.maq.asString(), "00A");
}

TEST(MemTableSignals, AfterScrollFiresOnMovesAndAppendsButNotOnEdits)
{
    Bales b;
    QSignalSpy scroll(&b.t, &MemTable::afterScroll);
    b.add(1, 1, "001", "A");
    b.add(1, 1, "001", "B");
    EXPECT_EQ(scroll.count(), 2);
    b.t.first();
    b.t.next();
    b.t.next(); // at the end: no move
    EXPECT_EQ(scroll.count(), 4);
    b.t.edit();
    b.flag.setAsString("S");
    b.t.post();
    EXPECT_EQ(scroll.count(), 4);
    EXPECT_TRUE(b.t.locate("NUM_FARDO", {"A"}));
    EXPECT_EQ(scroll.count(), 5);
}

TEST(MemTableLifeCycle, ClearThenRedefineGivesAnEmptyOpenTableWithTheSameFields)
{
    Bales b;
    b.add(1, 1, "001", "A");
    const QList<FieldDef> defs = b.t.fieldDefs();
    b.t.clear();
    EXPECT_FALSE(b.t.isOpen());
    EXPECT_TRUE(b.t.fieldDefs().isEmpty());
    b.t.setFieldDefs(defs);
    b.t.open();
    EXPECT_TRUE(b.t.isOpen());
    EXPECT_TRUE(b.t.isEmpty());
    EXPECT_EQ(b.t.fieldDefs(), defs);
    // close/open keeps rows while the fields stay
    b.t.append();
    b.t.fieldByName("NUM_FARDO").setAsString("Z");
    b.t.post();
    b.t.close();
    b.t.open();
    EXPECT_EQ(b.t.recordCount(), 1);
    EXPECT_THROW(b.t.addFieldDef("X", FieldType::Integer), toolkit::Error);
}

namespace {

struct Row
{
    int e, b;
    QString m, n, f;
};

// Every visible row as one text, in the current order.
QStringList rowsOf(Bales &b)
{
    QStringList out;
    for (int p = 0; p < b.t.recordCount(); ++p)
        out << QString("%1|%2|%3|%4|%5|%6")
                   .arg(b.t.valueAt(p, 0).toInt())
                   .arg(b.t.valueAt(p, 1).toInt())
                   .arg(b.t.valueAt(p, 2).toString(), b.t.valueAt(p, 3).toString(), b.t.valueAt(p, 4).toString())
                   .arg(b.t.valueAt(p, 5).toDouble());
    return out;
}

void bulkAdd(BulkAppend &rows, const Row &r)
{
    rows.setInteger(0, r.e);
    rows.setInteger(1, r.b);
    rows.setText(2, r.m.toStdString());
    rows.setText(3, QStringView(r.n));
    rows.setText(4, r.f.toStdString());
    rows.setFloat(5, 1.5);
    rows.commit();
}

} // namespace

// A loader's bulk rows must land exactly where appending and posting each
// row would put them: among equal keys already there, in arrival order, with
// the cursor on the last row and one reset of the views.
TEST(MemTableBulkAppend, PlacesRowsAndTheCursorAsAppendAndPostDo)
{
    QRandomGenerator rng(99);
    std::vector<Row> first, second;
    for (int i = 0; i < 300; ++i)
        (i < 120 ? first : second)
            .push_back({ int(rng.bounded(3)), int(rng.bounded(4)), QString("00%1").arg(rng.bounded(3)),
                QString::number(rng.bounded(30)).rightJustified(10), rng.bounded(2) ? "S" : "N" });

    for (const bool filtered : { false, true }) {
        Bales posted, bulk;
        for (Bales *b : { &posted, &bulk }) {
            b->t.addIndex("BLOCOS", "COD_EMPRESA;SEQ_BLOCO;COD_MAQUINA;NUM_FARDO");
            b->t.setIndexName("BLOCOS");
            for (const Row &r : first)
                b->add(r.e, r.b, r.m, r.n, r.f);
            if (filtered) {
                b->t.setFilter("COD_EMPRESA = 1 AND SEQ_BLOCO = 2");
                b->t.setFiltered(true);
            }
        }
        for (const Row &r : second)
            posted.add(r.e, r.b, r.m, r.n, r.f);
        QSignalSpy resets(&bulk.t, &MemTable::rowsReset);
        QSignalSpy scrolls(&bulk.t, &MemTable::afterScroll);
        {
            BulkAppend rows(bulk.t, int(second.size()));
            for (const Row &r : second)
                bulkAdd(rows, r);
            EXPECT_EQ(rows.count(), int(second.size()));
            rows.finish();
        }
        EXPECT_EQ(resets.count(), 1);
        EXPECT_EQ(scrolls.count(), 1);
        ASSERT_EQ(rowsOf(bulk), rowsOf(posted)) << "filtered=" << filtered;
        EXPECT_EQ(bulk.t.recNo(), posted.t.recNo()) << "filtered=" << filtered;
        bulk.t.setFiltered(false);
        posted.t.setFiltered(false);
        EXPECT_EQ(rowsOf(bulk), rowsOf(posted));
        bulk.t.setIndexName("");
        posted.t.setIndexName("");
        EXPECT_EQ(rowsOf(bulk), rowsOf(posted)) << "the order of appending";
    }
}

TEST(MemTableBulkAppend, DropsADiscardedRowChecksTypesAndRequiredFieldsAndCutsTexts)
{
    MemTable t;
    t.addFieldDef("I", FieldType::Integer, 0, true);
    t.addFieldDef("T", FieldType::Text, 3);
    t.addFieldDef("D", FieldType::Date);
    t.open();
    {
        BulkAppend rows(t);
        rows.setText(1, std::string_view("\xC3\xA7\xF0\x9F\x98\x80\xC3\xA3xyz")); // ç😀ãxyz
        EXPECT_THROW(rows.commit(), toolkit::Error) << "I is required";
        rows.setInteger(0, 7);
        rows.setDate(2, QDate(2024, 2, 29));
        rows.commit();
        rows.setInteger(0, 8);
        rows.setText(1, std::string_view("zzz"));
        rows.discard();
        EXPECT_THROW(rows.setInteger(1, 1), toolkit::Error);
        EXPECT_THROW(rows.setText(0, std::string_view("1")), toolkit::Error);
        EXPECT_THROW(rows.setDate(0, QDate(2024, 1, 1)), toolkit::Error);
        rows.setInteger(0, 9);
        rows.commit();
    } // the end of the appender finishes it
    ASSERT_EQ(t.recordCount(), 2);
    t.first();
    EXPECT_EQ(t.integerAt(0), 7);
    EXPECT_EQ(t.textAt(1), QString::fromUtf8("ç😀ã"));
    EXPECT_EQ(t.textUtf8(1), std::string_view("\xC3\xA7\xF0\x9F\x98\x80\xC3\xA3"));
    EXPECT_EQ(t.dateAt(2), QDate(2024, 2, 29));
    t.next();
    EXPECT_EQ(t.integerAt(0), 9);
    EXPECT_TRUE(t.isNull(1)) << "nothing of the discarded row is left";
    EXPECT_TRUE(t.isNull(2));
    EXPECT_EQ(t.textUtf8At(1, 1), std::string_view());
}

// Texts are stored once per repeated value and edited copy-on-write: a change
// to one row's text must not reach the rows that shared it.
TEST(MemTableTexts, SharedTextsChangeOnlyWhereEditedAndReadBackAsStored)
{
    MemTable t;
    t.addFieldDef("T", FieldType::Text, 60);
    t.addFieldDef("U", FieldType::Text, 0);
    t.open();
    const QString producer = QString::fromUtf8("AGROPECUÁRIA BOA ESPERANÇA");
    const QString other = QString::fromUtf8("SÍTIO SÃO JOSÉ");
    const QString longText(5000, QChar(u'x'));
    {
        BulkAppend rows(t);
        for (int i = 0; i < 200; ++i) {
            rows.setText(0, QStringView(i % 3 ? producer : other));
            rows.setText(1, i == 5 ? QStringView(longText) : QStringView(u"short"));
            rows.commit();
        }
    }
    t.moveTo(4);
    t.edit();
    t.setText(0, "S");
    t.post();
    for (int p = 0; p < t.recordCount(); ++p) {
        const QString want = p == 4 ? "S" : (p % 3 ? producer : other);
        ASSERT_EQ(t.valueAt(p, 0).toString(), want) << p;
        ASSERT_EQ(t.textUtf8At(p, 0), want.toStdString()) << p;
    }
    EXPECT_EQ(t.valueAt(5, 1).toString(), longText) << "a field without a size keeps the whole text";
    EXPECT_EQ(t.valueAt(6, 1).toString(), "short");
}

// The order of texts is that of their UTF-16 code units, also where it
// differs from the order of code points: a character beyond U+FFFF (a
// surrogate pair) sorts before U+E000-U+FFFF.
TEST(MemTableTexts, SortByUtf16CodeUnits)
{
    MemTable t;
    t.addFieldDef("T", FieldType::Text, 10);
    t.open();
    const QStringList texts = { QString::fromUtf8("\xEF\xBC\xA1"), // U+FF21
        QString::fromUtf8("\xF0\x9F\x98\x80"), // U+1F600
        QString::fromUtf8("\xEE\x80\x80"), // U+E000
        QString::fromUtf8("\xED\x9F\xBF"), // U+D7FF
        "b", "a", "ab", "", QString::fromUtf8("\xC3\xA9") };
    for (const QString &text : texts) {
        t.append();
        t.setText(0, text);
        t.post();
    }
    t.setIndexFieldNames("T");
    QStringList want = texts;
    std::sort(
        want.begin(), want.end(), [](const QString &a, const QString &b) { return QStringView(a).compare(b) < 0; });
    QStringList got;
    for (int p = 0; p < t.recordCount(); ++p)
        got << t.valueAt(p, 0).toString();
    EXPECT_EQ(got, want);
    for (const QString &text : texts)
        EXPECT_TRUE(t.locate("T", { text })) << text.toStdString();
}

// A whole file's store grows through many megabytes of rows and texts; every
// stretch it has grown through must keep what was written before.
TEST(MemTableTexts, GrowsThroughManyMegabytesKeepingEveryValue)
{
    MemTable t;
    t.addFieldDef("N", FieldType::Integer);
    t.addFieldDef("T", FieldType::Text, 100);
    t.open();
    const int rows = 80000;
    const auto text = [](int i) { return QString("%1 ").arg(i, 8, 10, QChar('0')).repeated(10); };
    {
        BulkAppend bulk(t); // no room reserved: it grows as it goes
        for (int i = 0; i < rows; ++i) {
            bulk.setInteger(0, i);
            bulk.setText(1, QStringView(text(i)));
            bulk.commit();
        }
    }
    for (int i = 0; i < 1000; ++i) { // and row by row on top
        t.append();
        t.setInteger(0, rows + i);
        t.setText(1, text(rows + i));
        t.post();
    }
    ASSERT_EQ(t.recordCount(), rows + 1000);
    for (int p = 0; p < t.recordCount(); ++p) {
        ASSERT_EQ(t.valueAt(p, 0).toInt(), p);
        ASSERT_EQ(t.textUtf8At(p, 1), text(p).left(100).toStdString()) << p;
    }
}

// Indexes over many rows sort by a packed key where the fields fit in it and
// by the fields where they do not: both must give the order of the fields,
// nulls first, equal keys in the order of appending.
TEST(MemTableIndex, LargeSortsAgreeWithAPlainOrderOfTheFields)
{
    MemTable t;
    t.addFieldDef("I", FieldType::Integer);
    t.addFieldDef("T", FieldType::Text, 12);
    t.addFieldDef("U", FieldType::Text, 40);
    t.addFieldDef("F", FieldType::Float);
    t.setMaxIndexesCount(100);
    t.open();
    QRandomGenerator rng(7);
    // Zero bytes only in U: T's texts fit the key whole, U's cannot be padded.
    const QStringList pieces = { "a", "b", "A", QString::fromUtf8("é"), QString::fromUtf8("\xEF\xBC\xA1"),
        QString::fromUtf8("\xF0\x9F\x98\x80"), " ", QString(QChar(0)) };
    struct Values
    {
        QVariant i, t, u, f;
    };
    std::vector<Values> rows;
    const auto randomText = [&](int maxPieces, bool zeros) {
        QString s;
        const int n = int(rng.bounded(maxPieces + 1));
        for (int k = 0; k < n; ++k)
            s += pieces[int(rng.bounded(pieces.size() - (zeros ? 0 : 1)))];
        return s;
    };
    for (int r = 0; r < 700; ++r) {
        Values v;
        const int kind = int(rng.bounded(10));
        if (kind > 0)
            v.i = kind == 1 ? int(rng.bounded(2)) ? INT_MIN : INT_MAX : int(rng.bounded(7)) - 3;
        if (rng.bounded(12) > 0)
            v.t = randomText(2, false);
        if (rng.bounded(12) > 0)
            v.u = QString("prefixo comum de texto ") + randomText(3, true);
        if (rng.bounded(12) > 0)
            v.f = double(rng.bounded(5)) / 2;
        rows.push_back(v);
    }
    // The first 40 rows are posted, the rest come in bulk, so both paths sort.
    for (std::size_t r = 0; r < 40; ++r) {
        t.append();
        if (!rows[r].i.isNull())
            t.setInteger(0, rows[r].i.toInt());
        if (!rows[r].t.isNull())
            t.setText(1, rows[r].t.toString());
        if (!rows[r].u.isNull())
            t.setText(2, rows[r].u.toString());
        if (!rows[r].f.isNull())
            t.setFloat(3, rows[r].f.toDouble());
        t.post();
    }
    const QList<std::pair<QString, QList<int>>> indexes = { { "I;T", { 0, 1 } }, { "T;I", { 1, 0 } },
        { "T;U;I", { 1, 2, 0 } }, { "U;I", { 2, 0 } }, { "F;I", { 3, 0 } }, { "I;F;T", { 0, 3, 1 } } };
    int n = 0;
    for (const auto &[fields, cols] : indexes)
        t.addIndex(QString("X%1").arg(n++), fields);
    {
        BulkAppend bulk(t);
        for (std::size_t r = 40; r < rows.size(); ++r) {
            if (!rows[r].i.isNull())
                bulk.setInteger(0, rows[r].i.toInt());
            if (!rows[r].t.isNull())
                bulk.setText(1, QStringView(rows[r].t.toString()));
            if (!rows[r].u.isNull())
                bulk.setText(2, QStringView(rows[r].u.toString()));
            if (!rows[r].f.isNull())
                bulk.setFloat(3, rows[r].f.toDouble());
            bulk.commit();
        }
    }
    // A plain order of the same values: null first, numbers by value, texts by UTF-16 code unit.
    const auto compare = [](const QVariant &a, const QVariant &b) {
        if (a.isNull() || b.isNull())
            return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
        if (a.typeId() == QMetaType::QString)
            return QStringView(a.toString()).compare(QStringView(b.toString()));
        return a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
    };
    const auto value = [&](std::size_t r, int col) {
        const Values &v = rows[r];
        return col == 0 ? v.i : col == 1 ? v.t : col == 2 ? v.u : v.f;
    };
    n = 0;
    for (const auto &[fields, cols] : indexes) {
        std::vector<std::size_t> want(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            want[r] = r;
        std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
            for (const int col : cols)
                if (const int c = compare(value(a, col), value(b, col)))
                    return c < 0;
            return false;
        });
        t.setIndexName(QString("X%1").arg(n++));
        // Every row's values are unique enough together with its position to check the order by them.
        for (int p = 0; p < t.recordCount(); ++p)
            for (const int col : { 0, 1, 2, 3 })
                ASSERT_EQ(compare(t.valueAt(p, col), value(want[std::size_t(p)], col)), 0)
                    << fields.toStdString() << " position " << p << " column " << col;
    }
}

// A walk in an index's order over rows appended in no order reads rows and
// texts ahead of the cursor: at every size around that distance, with the
// rows visible as a range of the index or as a filtered list, and with rows
// edited and deleted on the way, each step must still show the right row,
// texts held apart from their rows included, and stop on the last.
TEST(MemTableCursor, WalksInIndexOrderOverShuffledRowsAtEverySize)
{
    const auto longText = [](int key, bool edited = false) {
        return QString("texto longo do fardo %1%2").arg(key).arg(edited ? " (editado)" : "").toStdString();
    };
    for (const int rows : { 1, 2, 8, 9, 16, 17, 18, 40, 1000 }) {
        SCOPED_TRACE(rows);
        MemTable t;
        t.addFieldDef("KEY", FieldType::Integer);
        t.addFieldDef("PAR", FieldType::Text, 1);
        t.addFieldDef("LONGO", FieldType::Text, 60);
        t.addFieldDef("CURTO", FieldType::Text, 7);
        t.open();
        std::vector<int> keys(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i)
            keys[static_cast<std::size_t>(i)] = i;
        std::shuffle(keys.begin(), keys.end(), *QRandomGenerator::global());
        {
            BulkAppend bulk(t, rows);
            for (const int key : keys) {
                bulk.setInteger(0, key);
                bulk.setText(1, key % 2 ? "S" : "N");
                bulk.setText(2, longText(key));
                bulk.setText(3, QString::number(key).toStdString());
                bulk.commit();
            }
        }
        t.addIndex("K", "KEY");
        t.setIndexName("K");

        bool edited = false; // every third row's long text changed
        const auto walk = [&](const std::vector<int> &want) {
            std::vector<int> seen;
            for (t.first(); !t.eof(); t.next()) {
                const int key = t.integerAt(0);
                seen.push_back(key);
                EXPECT_EQ(t.textUtf8(2), longText(key, edited && key % 3 == 0));
                EXPECT_EQ(t.textUtf8(3), QString::number(key).toStdString());
                EXPECT_EQ(t.recNo(), static_cast<int>(seen.size()) - 1);
            }
            EXPECT_EQ(seen, want);
            EXPECT_EQ(t.recNo(), static_cast<int>(want.size()) - 1);
        };
        std::vector<int> all(static_cast<std::size_t>(rows)), odd;
        for (int i = 0; i < rows; ++i) {
            all[static_cast<std::size_t>(i)] = i;
            if (i % 2)
                odd.push_back(i);
        }
        walk(all);
        t.setFilter("PAR = 'S'");
        t.setFiltered(true);
        walk(odd);
        t.setFiltered(false);

        // Edits and deletions on the way: every third row gets a new long
        // text, every fifth goes; the walk goes on from where each leaves it.
        std::vector<int> kept;
        t.first();
        while (!t.eof()) {
            const int key = t.integerAt(0);
            if (key % 5 == 4) {
                const bool last = t.recNo() == t.recordCount() - 1;
                t.deleteRecord(); // the cursor stays at the position, now the next row's
                if (last)
                    break;
                continue;
            }
            kept.push_back(key);
            if (key % 3 == 0) {
                t.edit();
                t.setTextUtf8(2, longText(key, true));
                t.post();
            }
            t.next();
        }
        edited = true;
        walk(kept);
    }
}

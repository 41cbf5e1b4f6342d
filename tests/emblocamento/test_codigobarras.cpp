// The barcode-lookup build's free reading through the real forms, against a
// real back-office database: an SQLite file and a PostgreSQL server of the
// tests' own (skipped, with the reason, where none can be started).
#include "blockingfixture.h"
#include "captions.h"
#include "capturehelpers.h"
#include "postgres.h"

#include "retaguarda.h"
#include "uCarga.h"
#include "uListaFardos.h"
#include "ui_uCarga.h"
#include "ui_uListaFardos.h"
#include "ui_uPrincipal.h"

#include "toolkit/data/memtable.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <QMap>

#include <functional>
#include <optional>

using blocking::Bale;
using blocking::PostgresServer;
using blocking::Program;
using emblocamento::TdfmCarga;
using emblocamento::TdfmListaFardos;
using toolkit::data::MemTable;
using toolkit::ui::Answer;

namespace {

// The server goes with the binary.
class StopServer final : public ::testing::Environment
{
public:
    // Google Test calls a global environment's TearDown once, after every test of the binary has
    // run. The PostgreSQL server that postgresDatabase starts on first need therefore stays up
    // across tests and suites, and is stopped only at exit.
    void TearDown() override { PostgresServer::shutdown(); }
};
// Registering during static initialisation puts the environment in place before the tests run;
// Google Test takes ownership of the pointer, and the variable exists only to force the call.
[[maybe_unused]] ::testing::Environment *const stopServer = ::testing::AddGlobalTestEnvironment(new StopServer);

// A bale's GS1 code: its first 15 characters tell the bales of one machine
// and number in different blocks apart; the collector reads only the machine
// digit (16) and the number (17 to 22).
QString code(int empresa, int seqBloco, int machine, int number)
{
    // Widths are fixed only for values that fit: company 3 digits, block 7, number 6, and the
    // machine as written. For example, code(1, 20, 1, 201) is "78900" "001" "0000020" "1" "000201"
    // "7", which is 23 characters. A machine of 10 or more would make the code longer than 23.
    return QString("78900%1%2").arg(empresa, 3, 10, QChar('0')).arg(seqBloco, 7, 10, QChar('0'))
        + QString::number(machine) + QString("%1").arg(number, 6, 10, QChar('0')) + "7";
}

// numBloco always equals seqBloco. The bale number is padded on the left to 10 characters, so 101
// becomes seven blanks then "101". The producer names the block before the company, so block C
// (2/10) gets "PRODUTOR 10/2".
Bale bale(int empresa, int seqBloco, const QString &maquina, int numero, const QString &emblocado = "N")
{
    Bale b;
    b.empresa = QString::number(empresa);
    b.seqBloco = QString::number(seqBloco);
    b.numBloco = b.seqBloco;
    b.maquina = maquina;
    b.fardo = QString::number(numero).rightJustified(10, ' ');
    b.emblocado = emblocado;
    b.produtor = QString("PRODUTOR %1/%2").arg(seqBloco).arg(empresa);
    return b;
}

// Blocks A (1/10), B (1/20) and C (2/10), machine codes as this build seeks
// them (no zero-fill). Bale 101 of machine 1 is in all three.
QList<Bale> threeBlocks()
{
    // Block A has four bales, of which only 102 is already marked. B has two bales and C has four.
    // In C, machines "007" and "  7" both hold a bale 5, which makes two bales with the same
    // collector digits.
    return {
        bale(1, 10, "  1", 101),
        bale(1, 10, "  1", 102, "S"),
        bale(1, 10, "  1", 1234),
        bale(1, 10, "  2", 101),
        bale(1, 20, "  1", 101),
        bale(1, 20, "  1", 201),
        bale(2, 10, "  1", 101),
        bale(2, 10, "  1", 301),
        bale(2, 10, "007", 5),
        bale(2, 10, "  7", 5),
    };
}

// ------------------------------------------------------------ back office

struct BackOfficeBale
{
    QString codigo;
    int empresa, filial, safra, seqBloco, seqFardos;
    QString maquina, fardo;
    int seqEndereco, seqCliente;
};

// The back office's rows: every bale of the exchange file, and the odd ones.
QList<BackOfficeBale> backOfficeBales()
{
    // One row per exchange-file bale comes first, in threeBlocks order, then the four extra rows.
    // seqFardos counts up from 1 across all of them.
    QList<BackOfficeBale> rows;
    int seq = 1;
    for (const Bale &b : threeBlocks()) {
        // The trimmed machine goes through toInt, so "007" and "  7" both become 7. The two bales
        // 5 of block C therefore get the same barcode, and the back office holds that code twice.
        const int empresa = b.empresa.toInt(), bloco = b.seqBloco.toInt(), numero = b.fardo.trimmed().toInt();
        // The machine and number are stored as padded text, exactly as the exchange file has them.
        // Filial 1, safra 2026 and address 1/1 match the single CLIENTES_ENDERECOS row.
        rows.append({ code(empresa, bloco, b.maquina.trimmed().toInt(), numero), empresa, 1, 2026, bloco, seq++,
            b.maquina, b.fardo, 1, 1 });
    }
    rows.append({ code(9, 90, 1, 901), 9, 1, 2026, 90, seq++, "  1", "       901", 1, 1 }); // a block not in the file
    rows.append({ code(1, 10, 1, 999), 1, 1, 2026, 10, seq++, "  1", "       999", 1, 1 }); // not among A's bales
    rows.append({ code(1, 20, 1, 777), 1, 1, 2026, 20, seq++, "  1", "       777", 2, 9 }); // no address row
    rows.append({ code(5, 10, 1, 555), 5, 1, 2026, 10, seq++, "  1", "       555", 1, 1 }); // no company row
    return rows;
}

// Creates the back office's three tables and fills them; "" or the error.
QString fillBackOffice(QSqlDatabase db)
{
    // Statements run in list order, and the first failure returns at once with the failing
    // statement and the driver's message. Later tables are then never created or filled.
    QSqlQuery q(db);
    const QStringList ddl = {
        "CREATE TABLE EMPRESAS (COD_EMPRESA INTEGER PRIMARY KEY, NOME_EMPRESA VARCHAR(60))",
        "CREATE TABLE CLIENTES_ENDERECOS (SEQ_PLA_ENDERECO INTEGER, SEQ_PLA_CLIENTE INTEGER, ENDERECO VARCHAR(60), "
        "PRIMARY KEY (SEQ_PLA_ENDERECO, SEQ_PLA_CLIENTE))",
        // Block key columns as NUMERIC too, as back offices often keep them.
        "CREATE TABLE FARDOS (COD_BARRA_GS1 VARCHAR(23), COD_EMPRESA INTEGER, COD_FILIAL INTEGER, "
        "COD_SAFRA NUMERIC(6,0), SEQ_BLOCO NUMERIC(12,0), SEQ_FARDOS INTEGER, COD_MAQUINA VARCHAR(3), "
        "NUM_FARDO VARCHAR(10), SEQ_PLA_ENDERECO INTEGER, SEQ_PLA_CLIENTE INTEGER)",
        "CREATE INDEX FARDOS_COD_BARRA_GS1 ON FARDOS (COD_BARRA_GS1)",
        "INSERT INTO EMPRESAS VALUES (1, 'ALGODOEIRA UM'), (2, 'ALGODOEIRA DOIS'), (9, 'ALGODOEIRA NOVE')",
        "INSERT INTO CLIENTES_ENDERECOS VALUES (1, 1, 'RODOVIA BR-163 KM 45')",
    };
    for (const QString &s : ddl)
        if (!q.exec(s))
            return s + ": " + q.lastError().text();
    // One prepared INSERT serves every row. Its ten positional values follow the FARDOS column
    // order exactly, so reordering BackOfficeBale's fields here would shift columns.
    if (!q.prepare("INSERT INTO FARDOS VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        return q.lastError().text();
    for (const BackOfficeBale &b : backOfficeBales()) {
        for (const QVariant &v : QVariantList { b.codigo, b.empresa, b.filial, b.safra, b.seqBloco, b.seqFardos,
                 b.maquina, b.fardo, b.seqEndereco, b.seqCliente })
            q.addBindValue(v);
        if (!q.exec())
            return q.lastError().text();
    }
    // An empty string means success. SetUp compares it with "" and postgresDatabase passes it on
    // as "no reason".
    return {};
}

enum class Backend { SQLite, PostgreSQL };

// This suffixes each parameterised test name, for example Backends/LookupTest.Name/SQLite.
std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

// The database "retaguarda" on the tests' server, made once; "" or why not.
QString postgresDatabase()
{
    // The function-local static runs the lambda once per process, so the server is started and
    // both databases are made only once. A failure reason is cached as well, and every later
    // PostgreSQL test skips with that same reason without retrying.
    static const QString result = [] {
        PostgresServer &server = PostgresServer::instance();
        if (!server.running())
            return server.reason();
        // The tests' own administrative work, as the server's owner.
        const auto onDatabase = [&](const QString &database, const std::function<QString(QSqlDatabase)> &work) {
            QString error;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "admin");
                db.setHostName("127.0.0.1");
                db.setPort(server.port());
                db.setDatabaseName(database);
                db.setUserName(server.user);
                db.setPassword(server.password());
                // This returns the work's result, which is "" on success, or the driver's error
                // when the connection cannot open.
                error = db.open() ? work(db) : db.lastError().text();
            }
            QSqlDatabase::removeDatabase("admin");
            return error;
        };
        // Both databases are created from the server's maintenance database "postgres". "vazio" is
        // left without tables for the no-tables cases, and only "retaguarda" is filled.
        for (const QString &name : { QString("retaguarda"), QString("vazio") }) {
            const QString error = onDatabase("postgres", [&](QSqlDatabase db) {
                QSqlQuery q(db);
                return q.exec("CREATE DATABASE " + name) ? QString() : q.lastError().text();
            });
            if (!error.isEmpty())
                return "cannot create the database: " + error;
        }
        return onDatabase("retaguarda", fillBackOffice);
    }();
    return result;
}

// Sets an environment variable for the test's life.
class Environment
{
public:
    // Only the value seen before the first set of a name is saved. A name set twice, as PGPASSFILE
    // is in the error-cases test, is still restored to what it was before the test. std::optional
    // separates "unset" from "set to empty".
    void set(const char *name, const QString &value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value.toLocal8Bit());
    }
    // Each saved name is restored or unset again, in QMap key order.
    ~Environment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// ------------------------------------------------------------ form helpers

using blocking::counters;
using blocking::listButtons;
using blocking::scan;

// The form type is named once, and the rest is left to blocking::withinModal.
template <class Form> void within(const std::function<void()> &trigger, const std::function<void(Form &)> &inside)
{
    blocking::withinModal<Form>(trigger, inside);
}

// "empresa/bloco 'maquina' numero emblocado fechado" of every visible row.
QStringList flags(MemTable *t)
{
    // This walks the table from first to eof, so it leaves the current row at the end, unlike
    // blockRows. A row reads like "1/20 '  1' 201 S N": the machine is quoted so its blanks show,
    // and the number is trimmed.
    QStringList out;
    for (t->first(); !t->eof(); t->next())
        out << QString("%1/%2 '%3' %4 %5 %6")
                   .arg(t->fieldByName("COD_EMPRESA").asString(), t->fieldByName("SEQ_BLOCO").asString(),
                       t->fieldByName("COD_MAQUINA").asString(), t->fieldByName("NUM_FARDO").asString().trimmed(),
                       t->fieldByName("EMBLOCADO_FISICO").asString(), t->fieldByName("FECHADO").asString());
    return out;
}

// "empresa/bloco fardos carregados fechado" of every block row, read without
// moving the list's current row.
QStringList blockRows(MemTable *cargas)
{
    // This reads by row index through valueAt, so the block list's current row never moves. The
    // tests rely on that when they check recNo afterwards. A row reads like "1/10 4 1 N": block A,
    // 4 bales, 1 loaded, not closed.
    QStringList out;
    const auto at
        = [&](int row, const char *field) { return cargas->valueAt(row, cargas->fieldIndex(field)).toString(); };
    for (int r = 0; r < cargas->recordCount(); ++r)
        out << QString("%1/%2 %3 %4 %5")
                   .arg(at(r, "COD_EMPRESA"), at(r, "SEQ_BLOCO"), at(r, "FARDOS"), at(r, "QTDE_CARREGADOS"),
                       at(r, "FECHADO"));
    return out;
}

// The exchange file on disk as a fresh program reads it: its bales, and the
// block rows built from them.
struct OnDisk
{
    QStringList bales, blocks;
};

// A second Program starts on a copy of p's file bytes. What it lists is therefore only what p
// actually wrote, not p's state in memory.
OnDisk onDisk(const Program &p)
{
    Program reader;
    reader.writeFile(p.fileBytes());
    reader.start();
    return { flags(reader.form->mdFardos()), blockRows(reader.form->mdCargas()) };
}

// ------------------------------------------------------------ fixture

class LookupTest : public ::testing::TestWithParam<Backend>
{
protected:
    // The order matters: the back office is made ready first, then the settings file is written,
    // then the exchange file, and only then does the program start. GravaXML saves once at the
    // start, so later comparisons with these bytes show whether anything was saved afterwards.
    void SetUp() override
    {
        if (GetParam() == Backend::PostgreSQL) {
            // If the server cannot run or the databases cannot be made, the test skips and gives
            // the reason.
            const QString why = postgresDatabase();
            if (!why.isEmpty())
                GTEST_SKIP() << "PostgreSQL: " << why.toStdString();
            // The user and password file reach libpq only through the environment. env restores
            // both variables when the fixture is destroyed.
            env.set("PGUSER", PostgresServer::instance().user);
            env.set("PGPASSFILE", PostgresServer::instance().passwordFile());
            settings("QPSQL", "retaguarda");
        } else {
            {
                // The fill connection is scoped and then removed, so no connection is left open
                // before the program starts. The tests check that through connectionNames.
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
                db.setDatabaseName(p.path("retaguarda.db"));
                ASSERT_TRUE(db.open());
                ASSERT_EQ(fillBackOffice(db), "");
            }
            QSqlDatabase::removeDatabase("fill");
            settings("QSQLITE", "retaguarda.db");
        }
        // The collector file holds the three blocks A, B and C.
        p.writeFile(blocking::collectorFile(threeBlocks()));
        p.start();
        // Startup must show no message box.
        ASSERT_TRUE(p.boxes.shown().isEmpty());
        p.form->GravaXML();
        original = p.fileBytes();
    }

    // The settings file beside the program; for PostgreSQL the server on the
    // loopback, and never a user or a password.
    void settings(const QString &driver, const QString &banco, int port = -1)
    {
        // For SQLite this is just "[Retaguarda]\nDriver=QSQLITE\nBanco=retaguarda.db\n".
        QString ini = "[Retaguarda]\nDriver=" + driver + "\nBanco=" + banco + "\n";
        // A port below zero means the test server's own port. The error cases pass 1 to get a port
        // where nothing listens.
        if (driver == "QPSQL")
            ini += QString("Servidor=127.0.0.1\nPorta=%1\n").arg(port < 0 ? PostgresServer::instance().port() : port);
        // Each call overwrites the previous settings file. Tests can switch the back office
        // between capture sessions because the file is read again when the capture form opens.
        p.writeFile(ini.toUtf8(), "emblocamento.ini");
    }

    void iniciar(const std::function<void(TdfmCarga &)> &inside)
    {
        // btnAbrirCarga1 opens the capture form in free reading; inside it, LeituraLivre is "S".
        within<TdfmCarga>([&] { p.form->form()->btnAbrirCarga1->click(); }, inside);
    }
    void abrir(const std::function<void(TdfmCarga &)> &inside)
    {
        // btnAbrirCarga opens the capture form for the selected block, where no back-office lookup
        // is made.
        within<TdfmCarga>([&] { p.form->form()->btnAbrirCarga->click(); }, inside);
    }
    MemTable *cargas() { return p.form->mdCargas(); }

    // Members are destroyed in reverse order: p goes first, and env restores the variables after
    // it.
    Environment env;
    Program p;
    QByteArray original;
};

// Every TEST_P of LookupTest runs once against SQLite and once against PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, LookupTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

} // namespace

TEST_P(LookupTest, FreeReadingStartsEmptyAndAppendsTheBlockOfEachCodeLookedUp)
{
    cargas()->moveTo(2); // block C selected; free reading never moves it
    iniciar([&](TdfmCarga &f) {
        // The global mode flag is "S" only while the free-reading form is open; after the form
        // closes it must be "N" again.
        EXPECT_EQ(emblocamento::LeituraLivre, "S");
        EXPECT_TRUE(f.mdFardosCarga()->isEmpty());
        EXPECT_FALSE(p.form->mdFardos()->filtered());
        // The three counters read as bales listed, bales marked and bales left, as the later
        // numbers show.
        EXPECT_EQ(counters(f), QStringList({ "0", "0", "0" }));
        EXPECT_EQ(listButtons(f), QList<bool>({ false, false, false }));
        // A list before any scan is empty.
        within<TdfmListaFardos>(
            [&] { f.btnFardosEmbarcaveisClick(); }, [](TdfmListaFardos &l) { EXPECT_TRUE(l.mdLista()->isEmpty()); });

        // A code of block B: its bales appended, the bale marked there.
        scan(f, code(1, 20, 1, 201));
        EXPECT_TRUE(p.boxes.shown().isEmpty());
        EXPECT_TRUE(f.form()->edCaptura->text().isEmpty());
        // Both bales of block B are appended. Only 201 is marked, and no block is closed.
        EXPECT_EQ(flags(f.mdFardosCarga()), QStringList({ "1/20 '  1' 101 N N", "1/20 '  1' 201 S N" }));
        // Two bales are listed, 201 is marked, and 101 is left.
        EXPECT_EQ(counters(f), QStringList({ "2", "1", "1" }));
        EXPECT_EQ(listButtons(f), QList<bool>({ true, true, true }));
        EXPECT_EQ(f.form()->mmoLog->toPlainText(), "Fardo:201, peso:215,3 emblocado");
        EXPECT_EQ(cargas()->recNo(), 2);
        // The label still shows block C's producer ("PRODUTOR 10/2"), not B's, because the
        // selected block row never moved.
        EXPECT_EQ(f.form()->DBText4->text(), "PRODUTOR 10/2");
        // Looking up B's code filters the main bale list to B's key (company 1, filial 1, safra
        // 2026, block 20).
        EXPECT_EQ(p.form->mdFardos()->filter(), emblocamento::TdfmPrincipal::FiltroBloco(1, 1, 2026, 20));
        // The block rows count loaded bales as they stand in memory: B now shows 1. A still shows
        // the 1 that the file already had.
        EXPECT_EQ(blockRows(cargas()), QStringList({ "1/10 4 1 N", "1/20 2 1 N", "2/10 4 0 N" }));

        // The same code again: already marked, nothing appended twice.
        scan(f, code(1, 20, 1, 201));
        // A second scan of a marked bale only gives the "already marked" box.
        EXPECT_EQ(p.boxes.captions(), QStringList({ "Fardo já emblocado!!!" }));
        EXPECT_EQ(f.mdFardosCarga()->recordCount(), 2);

        // A code of block A: appended after B's bales, with A's own mark.
        scan(f, code(1, 10, 1, 1234));
        // A's four bales follow B's two, making 6. Marked are B's 201, A's 102 from the file, and
        // 1234 just scanned, so the counters read 6, 3, 3.
        EXPECT_EQ(f.mdFardosCarga()->recordCount(), 6);
        EXPECT_EQ(counters(f), QStringList({ "6", "3", "3" }));
        // Bale 101 of machine 1 in block A, not block B's first in the table.
        scan(f, code(1, 10, 1, 101));
        EXPECT_EQ(flags(f.mdFardosCarga()),
            QStringList({ "1/20 '  1' 101 N N", "1/20 '  1' 201 S N", "1/10 '  1' 101 S N", "1/10 '  1' 102 S N",
                "1/10 '  1' 1234 S N", "1/10 '  2' 101 N N" }));
        // A's 101 is now marked as well, giving 4 marked and 2 left. Machine 2's bale 101 stays
        // unmarked.
        EXPECT_EQ(counters(f), QStringList({ "6", "4", "2" }));
        // A's row shows 3 loaded: 101, 102 and 1234.
        EXPECT_EQ(blockRows(cargas()), QStringList({ "1/10 4 3 N", "1/20 2 1 N", "2/10 4 0 N" }));
        EXPECT_EQ(cargas()->recNo(), 2);
        // Marks reach the store only through the copy-back.
        EXPECT_EQ(p.fileBytes(), original);
        // So far the only box shown is the "already marked" one.
        EXPECT_EQ(p.boxes.shown().size(), 1);
    });
    EXPECT_EQ(emblocamento::LeituraLivre, "N");
    EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty());
    // Closing the form takes the filter off the main list.
    EXPECT_FALSE(p.form->mdFardos()->filtered());
    const OnDisk disk = onDisk(p);
    // A's three marks and B's 201 are saved. Block C is written unchanged.
    EXPECT_EQ(disk.bales,
        QStringList({ "1/10 '  1' 101 S N", "1/10 '  1' 102 S N", "1/10 '  1' 1234 S N", "1/10 '  2' 101 N N",
            "1/20 '  1' 101 N N", "1/20 '  1' 201 S N", "2/10 '  1' 101 N N", "2/10 '  1' 301 N N", "2/10 '  7' 5 N N",
            "2/10 '007' 5 N N" }));
    // Every block row agrees with its bales.
    EXPECT_EQ(blockRows(cargas()), disk.blocks);
    EXPECT_EQ(cargas()->recNo(), 2);
    EXPECT_TRUE(p.form->form()->btnAbrirCarga->isEnabled());
}

// The box takes one code only: a code left in it would keep every later scan out.
TEST_P(LookupTest, CodesTheBackOfficeDoesNotKnowSoundTheAlarmAndTheBoxReadsTheNextCode)
{
    const struct
    {
        const char *what;
        QString code;
    } cases[] = {
        { "unknown", code(3, 30, 1, 101) },
        // Bound, never part of the query text: matches nothing.
        { "quoted", "1' OR '1'='1 --" + QString("1000101") + "7" },
        { "no address row", code(1, 20, 1, 777) },
        { "no company row", code(5, 10, 1, 555) },
    };
    // The alarm is the Alarm.wav file in the program's own folder.
    const QString alarm = QDir(p.dir.path()).filePath("Alarm.wav");
    iniciar([&](TdfmCarga &f) {
        for (const auto &k : cases) {
            // Each code is 23 characters, the length the capture box reads.
            ASSERT_EQ(k.code.size(), 23) << k.what;
            // Boxes and sounds are cleared for each case, so each case must show exactly one box
            // and play one alarm of its own.
            p.boxes.reset();
            blocking::boxesTakeTheFocus(p, f);
            p.sound.played.clear();
            scan(f, k.code);
            ASSERT_EQ(p.boxes.shown().size(), 1) << k.what;
            EXPECT_EQ(p.boxes.shown()[0].caption, "Fardo não localizado!!!") << k.what;
            EXPECT_EQ(p.boxes.shown()[0].text, "Este fardo não foi localizado,\n\rno cadastro da retaguarda.")
                << k.what;
            EXPECT_EQ(p.boxes.shown()[0].icon, toolkit::ui::Icon::Information) << k.what;
            EXPECT_EQ(p.boxes.shown()[0].buttons, toolkit::ui::Buttons::Ok) << k.what;
            EXPECT_EQ(p.sound.played, QStringList({ alarm })) << k.what;
            EXPECT_TRUE(blocking::readyForTheNextCode(f)) << k.what;
            EXPECT_TRUE(f.mdFardosCarga()->isEmpty()) << k.what;
            EXPECT_FALSE(p.form->mdFardos()->filtered()) << k.what;
            EXPECT_TRUE(f.form()->mmoLog->toPlainText().isEmpty()) << k.what;
        }
        EXPECT_EQ(counters(f), QStringList({ "0", "0", "0" }));
        // The block rows are unchanged. A's 1 is the mark it had in the file, and B shows 0.
        EXPECT_EQ(blockRows(cargas()), QStringList({ "1/10 4 1 N", "1/20 2 0 N", "2/10 4 0 N" }));
        // The next scan is read.
        scan(f, code(1, 20, 1, 201));
        // After four misses, the next valid code is still read and appends B.
        EXPECT_EQ(counters(f), QStringList({ "2", "1", "1" }));
    });
    const QStringList bales = onDisk(p).bales;
    EXPECT_TRUE(bales.contains("1/20 '  1' 201 S N"));
}

TEST_P(LookupTest, ABaleNotAmongItsBlocksBalesIsReportedAsNotInThisBlock)
{
    const QString notHere = "Este fardo não foi localizado,\n\rentre os fardos deste bloco.";
    iniciar([&](TdfmCarga &f) {
        // A block the exchange file does not hold: nothing appended.
        scan(f, code(9, 90, 1, 901));
        ASSERT_EQ(p.boxes.shown().size(), 1);
        EXPECT_EQ(p.boxes.shown()[0].caption, "Fardo não localizado!!!");
        EXPECT_EQ(p.boxes.shown()[0].text, notHere);
        EXPECT_EQ(p.sound.played.size(), 1);
        EXPECT_TRUE(f.form()->edCaptura->text().isEmpty());
        EXPECT_TRUE(f.mdFardosCarga()->isEmpty());
        // Block A, but a number none of its bales has: A appended all the same.
        scan(f, code(1, 10, 1, 999));
        ASSERT_EQ(p.boxes.shown().size(), 2);
        EXPECT_EQ(p.boxes.shown()[1].text, notHere);
        EXPECT_EQ(f.mdFardosCarga()->recordCount(), 4);
        // Only 102 was already marked, so the counters read 4, 1, 3.
        EXPECT_EQ(counters(f), QStringList({ "4", "1", "3" }));
        // The machine digit is not zero-filled: 7 is two blanks and 7.
        scan(f, code(2, 10, 7, 5));
        // There is no new box this time, because this code was found.
        EXPECT_EQ(p.boxes.shown().size(), 2);
        // C's four bales are added, making 8. Bale 5 of "  7" is marked, so 2 are marked and 6 are
        // left.
        EXPECT_EQ(counters(f), QStringList({ "8", "2", "6" }));
    });
    const QStringList bales = onDisk(p).bales;
    EXPECT_TRUE(bales.contains("2/10 '  7' 5 S N"));
    EXPECT_TRUE(bales.contains("2/10 '007' 5 N N"));
}

TEST_P(LookupTest, ClosingClosesEveryBlockTheCaptureHoldsAndNoOther)
{
    cargas()->moveTo(2);
    // Nothing looked up: nothing to close, the selected block stays open.
    iniciar([&](TdfmCarga &f) {
        p.boxes.answerNext(Answer::Yes);
        f.form()->btnFecharCarga->click();
        EXPECT_FALSE(f.isVisible());
    });
    EXPECT_EQ(blockRows(cargas()), QStringList({ "1/10 4 1 N", "1/20 2 0 N", "2/10 4 0 N" }));

    iniciar([&](TdfmCarga &f) {
        scan(f, code(1, 10, 1, 101));
        scan(f, code(1, 20, 1, 201));
        p.boxes.answerNext(Answer::Yes);
        f.form()->btnFecharCarga->click();
        EXPECT_FALSE(f.isVisible());
    });
    // Boxes are not reset between sessions, so two questions in all means one for each looked-up
    // block, A and B.
    EXPECT_EQ(p.boxes.captions(), QStringList({ "Fechar este bloco?", "Fechar este bloco?" }));
    // A (101 and 102 loaded) and B (201) are closed. C, the selected block, was never looked up
    // and stays open.
    EXPECT_EQ(blockRows(cargas()), QStringList({ "1/10 4 2 S", "1/20 2 1 S", "2/10 4 0 N" }));
    const OnDisk disk = onDisk(p);
    EXPECT_EQ(disk.blocks, blockRows(cargas()));
    // Closing marks every bale of a closed block as closed, including bales that were never
    // marked.
    EXPECT_EQ(disk.bales.mid(0, 6),
        QStringList({ "1/10 '  1' 101 S S", "1/10 '  1' 102 S S", "1/10 '  1' 1234 N S", "1/10 '  2' 101 N S",
            "1/20 '  1' 101 N S", "1/20 '  1' 201 S S" }));
    EXPECT_EQ(disk.bales[6], "2/10 '  1' 101 N N");
    // The selected block is still C, open.
    EXPECT_EQ(cargas()->recNo(), 2);
    // Because the selected block C is still open, opening stays enabled and reopening stays
    // disabled.
    EXPECT_TRUE(p.form->form()->btnAbrirCarga->isEnabled());
    EXPECT_FALSE(p.form->form()->btnReabrirCarga->isEnabled());
}

TEST_P(LookupTest, UnblockingGoesBackToTheCaptureRowOfItsOwnBlock)
{
    iniciar([&](TdfmCarga &f) {
        scan(f, code(1, 20, 1, 101));
        scan(f, code(1, 10, 1, 101));
        // B's 101, A's 101 and A's 102 give 3 marked out of 6.
        EXPECT_EQ(counters(f), QStringList({ "6", "3", "3" }));
        within<TdfmListaFardos>([&] { f.form()->btnFardosEmbarcados->click(); },
            [&](TdfmListaFardos &l) {
                QStringList rows;
                for (l.mdLista()->first(); !l.mdLista()->eof(); l.mdLista()->next())
                    rows << l.mdLista()->fieldByName("NUM_FARDO").asString().trimmed();
                // The list of loaded bales holds two bales numbered 101, one from each block.
                EXPECT_EQ(rows, QStringList({ "101", "101", "102" }));
                // The second 101: block A's.
                l.mdLista()->moveTo(1);
                l.form()->btnDesembarca->click();
            });
        EXPECT_EQ(flags(f.mdFardosCarga()).mid(0, 3),
            QStringList({ "1/20 '  1' 101 S N", "1/20 '  1' 201 N N", "1/10 '  1' 101 N N" }));
        // Only A's 101 is unmarked, leaving 2 marked and 4 left.
        EXPECT_EQ(counters(f), QStringList({ "6", "2", "4" }));
        // Each block shows 1 loaded: 102 for A and 101 for B.
        EXPECT_EQ(blockRows(cargas()), QStringList({ "1/10 4 1 N", "1/20 2 1 N", "2/10 4 0 N" }));
        // Unblocking moves the block list to A's row, which is row 0.
        EXPECT_EQ(cargas()->recNo(), 0);
    });
    const OnDisk disk = onDisk(p);
    // On disk, A's 101 is unmarked while B's 101 stays marked. B's 201 was never scanned in this
    // session.
    EXPECT_EQ(disk.bales.mid(0, 6),
        QStringList({ "1/10 '  1' 101 N N", "1/10 '  1' 102 S N", "1/10 '  1' 1234 N N", "1/10 '  2' 101 N N",
            "1/20 '  1' 101 S N", "1/20 '  1' 201 N N" }));
    EXPECT_EQ(disk.blocks, blockRows(cargas()));
}

TEST_P(LookupTest, AfterAFreeReadingAbrirBlocoLooksNothingUp)
{
    // The first session marks B's 201 and saves it when the form closes.
    iniciar([&](TdfmCarga &f) { scan(f, code(1, 20, 1, 201)); });
    // The back office out of reach: block mode does not need it.
    settings("QSQLITE", "nao-existe.db");
    abrir([&](TdfmCarga &f) {
        EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty());
        // Block mode shows the selected block, A: 4 bales, with 102 marked.
        EXPECT_EQ(counters(f), QStringList({ "4", "1", "3" }));
        scan(f, code(1, 10, 1, 101));
        scan(f, code(1, 20, 1, 201)); // block B's: not in this block
    });
    EXPECT_EQ(p.boxes.captions(), QStringList({ "Fardo não localizado!!!" }));
    // A's 101 is saved as marked.
    EXPECT_EQ(onDisk(p).bales[0], "1/10 '  1' 101 S N");
    // No connection was opened, so no SQLite file was created.
    EXPECT_FALSE(QFile::exists(p.path("nao-existe.db")));
}

TEST_P(LookupTest, NoConnectionOrADatabaseErrorGivesTheErrorBoxAndTheBoxReadsTheNextCode)
{
    struct Case
    {
        const char *what;
        std::function<void()> arrange;
        QString message; // part of the box's text
    };
    QList<Case> cases;
    // Each SQLite case breaks the back office in a different way: a missing file, an empty file,
    // and a driver Qt does not know. The message for the unknown driver quotes its name.
    if (GetParam() == Backend::SQLite) {
        cases = {
            { "missing file", [&] { settings("QSQLITE", "nao-existe.db"); }, "Sem conexão com o banco de dados" },
            { "no tables",
                [&] {
                    p.writeFile("", "vazio.db");
                    settings("QSQLITE", "vazio.db");
                },
                "no such table" },
            { "unknown driver", [&] { settings("QXYZ", "x"); }, "\"QXYZ\"" },
        };
    } else {
        // The path is captured by value below. The lambdas run in the loop after this block, when
        // the local name no longer exists.
        const QString wrong = PostgresServer::instance().writePasswordFile("wrong-pgpass", "not-the-password");
        cases = {
            { "wrong password",
                [&, wrong] {
                    env.set("PGPASSFILE", wrong);
                    settings("QPSQL", "retaguarda");
                },
                "password authentication failed" },
            { "closed port",
                [&] {
                    // This puts back the right password file after the wrong-password case.
                    // Otherwise the closed-port case would fail on the password rather than on the
                    // port.
                    env.set("PGPASSFILE", PostgresServer::instance().passwordFile());
                    settings("QPSQL", "retaguarda", 1);
                },
                "Sem conexão com o banco de dados" },
            { "no tables", [&] { settings("QPSQL", "vazio"); }, "fardos" },
        };
    }
    // The cases run in order, each with a fresh settings file and cleared boxes. Each one opens
    // and closes a capture form of its own.
    for (const Case &k : cases) {
        k.arrange();
        p.boxes.reset();
        iniciar([&](TdfmCarga &f) {
            // The capture form opens all the same; the scan fails at the lookup.
            EXPECT_TRUE(p.boxes.shown().isEmpty()) << k.what;
            blocking::boxesTakeTheFocus(p, f);
            const QString c = code(1, 20, 1, 201);
            scan(f, c);
            ASSERT_EQ(p.boxes.shown().size(), 1) << k.what;
            const testsupport::ShownBox &box = p.boxes.shown()[0];
            // Ok and Cancel set this error box apart from the not-found box, which has Ok only.
            EXPECT_EQ(box.buttons, toolkit::ui::Buttons::OkCancel) << k.what;
            EXPECT_TRUE(box.text.contains(k.message, Qt::CaseInsensitive)) << k.what << ": " << box.text.toStdString();
            if (GetParam() == Backend::PostgreSQL) {
                // The box must never show either the real password or the wrong one.
                EXPECT_FALSE(box.text.contains(PostgresServer::instance().password())) << k.what;
            }
            EXPECT_FALSE(box.text.contains("not-the-password")) << k.what;
            EXPECT_TRUE(blocking::readyForTheNextCode(f)) << k.what;
            EXPECT_TRUE(f.mdFardosCarga()->isEmpty()) << k.what;
            // Database errors play no alarm; only bales that are not found play one.
            EXPECT_TRUE(p.sound.played.isEmpty()) << k.what;
            EXPECT_EQ(counters(f), QStringList({ "0", "0", "0" })) << k.what;
        });
        // Each capture form closes its connection when it closes.
        EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty()) << k.what;
    }
    // Read-only: a wrong path leaves no empty database behind.
    EXPECT_FALSE(QFile::exists(p.path("nao-existe.db")));
    // Every scan failed, so nothing was marked and the file was not saved.
    EXPECT_EQ(p.fileBytes(), original);
}

// The lookup's own boxes through the real boxes: none is wider than the
// handheld's screen, the database's message wrapped with nothing lost.
TEST_P(LookupTest, TheLookupsBoxesFitTheScreen)
{
    // Boxes are shown and measured for real here, instead of being recorded.
    testsupport::MeasuredMessageBoxes real;
    // The first session gives the not-found box.
    iniciar([&](TdfmCarga &f) { scan(f, code(3, 30, 1, 101)); }); // unknown to the back office
    // Then the back office is switched to a database without tables for the second session.
    if (GetParam() == Backend::SQLite) {
        p.writeFile("", "vazio.db");
        settings("QSQLITE", "vazio.db");
    } else {
        settings("QPSQL", "vazio");
    }
    iniciar([&](TdfmCarga &f) { scan(f, code(1, 20, 1, 201)); }); // a database without the tables
    testsupport::expectEveryBoxFits(real);
    // Exactly two boxes are measured: not found, then the database error.
    ASSERT_EQ(real.measured.size(), 2);
    EXPECT_EQ(real.measured[0].caption, "Fardo não localizado!!!");
    EXPECT_EQ(real.measured[1].caption, "Emblocamento de Fardos");
    // The error box's text names the back office, "retaguarda".
    EXPECT_TRUE(real.measured[1].text.contains("retaguarda")) << real.measured[1].text.toStdString();
}

TEST_P(LookupTest, TheConnectionLivesAsLongAsTheCaptureForm)
{
    EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty());
    iniciar([&](TdfmCarga &f) {
        // Exactly one connection exists while the capture form is open.
        EXPECT_EQ(QSqlDatabase::connectionNames().size(), 1);
        EXPECT_TRUE(f.sqlAux()->conectado());
        EXPECT_EQ(f.findChild<emblocamento::SqlQuery *>("sqlAux"), f.sqlAux());
    });
    EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty());
    // The capture form object outlives its closing, and its query is left disconnected.
    EXPECT_FALSE(emblocamento::dfmCarga->sqlAux()->conectado());
}

TEST(LookupService, APostgreSQLServiceNamesTheServer)
{
    const QString why = postgresDatabase();
    if (!why.isEmpty())
        GTEST_SKIP() << "PostgreSQL: " << why.toStdString();
    const PostgresServer &server = PostgresServer::instance();
    Environment env;
    // The service entry gives host, port, database and user, but no password. PGPASSFILE supplies
    // the password.
    const QString services = QDir(server.folder()).filePath("pg_service.conf");
    {
        QFile f(services);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("[retaguarda]\nhost=127.0.0.1\nport=%1\ndbname=retaguarda\nuser=%2\n")
                    .arg(server.port())
                    .arg(server.user)
                    .toUtf8());
    }
    env.set("PGSERVICEFILE", services);
    env.set("PGPASSFILE", server.passwordFile());
    Program p;
    p.writeFile(blocking::collectorFile(threeBlocks()));
    // The settings name only the service, with no server, port or database.
    p.writeFile("[Retaguarda]\nDriver=QPSQL\nServico=retaguarda\n", "emblocamento.ini");
    p.start();
    within<TdfmCarga>([&] { p.form->form()->btnAbrirCarga1->click(); },
        [&](TdfmCarga &f) {
            scan(f, code(1, 20, 1, 201));
            EXPECT_EQ(counters(f), QStringList({ "2", "1", "1" }));
        });
    // On failure, this prints the first box's text. value(0) gives an empty box when none was
    // shown.
    EXPECT_TRUE(p.boxes.shown().isEmpty()) << p.boxes.shown().value(0).text.toStdString();
}

TEST(LookupSettings, TheSettingsFileNamesTheDriverAndTheDatabase)
{
    QTemporaryDir dir;
    // Without a settings file, the defaults are a local SQLite "retaguarda.db" and port 0.
    emblocamento::ConfiguracaoRetaguarda c = emblocamento::LeConfiguracaoRetaguarda(dir.path());
    EXPECT_EQ(c.driver, "QSQLITE");
    EXPECT_EQ(c.banco, "retaguarda.db");
    EXPECT_EQ(c.porta, 0);
    QFile f(QDir(dir.path()).filePath("emblocamento.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Every key is read as written, including a port other than the default one.
    f.write("[Retaguarda]\nDriver=QPSQL\nBanco=algodoeira\nServidor=retaguarda.local\nPorta=5433\n"
            "Servico=principal\n");
    f.close();
    c = emblocamento::LeConfiguracaoRetaguarda(dir.path());
    EXPECT_EQ(c.driver, "QPSQL");
    EXPECT_EQ(c.banco, "algodoeira");
    EXPECT_EQ(c.servidor, "retaguarda.local");
    EXPECT_EQ(c.porta, 5433);
    EXPECT_EQ(c.servico, "principal");
    // A server's database unnamed: libpq's own default, not the SQLite file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A port that is not a number reads as 0.
    f.write("[Retaguarda]\nDriver=QPSQL\nPorta=x\n");
    f.close();
    c = emblocamento::LeConfiguracaoRetaguarda(dir.path());
    EXPECT_EQ(c.banco, "");
    EXPECT_EQ(c.porta, 0);
}

TEST(LookupForms, TheMainFormIsThatOfThisBuild)
{
    Program p;
    p.writeFile(blocking::collectorFile(threeBlocks()));
    p.start();
    // These are the main form's height and button geometry in this build.
    EXPECT_EQ(p.form->height(), 291);
    EXPECT_EQ(p.form->form()->btnAbrirCarga1->geometry(), QRect(86, 270, 94, 21));
}

// Makes a back-office database (SQLite) for the barcode-lookup build from a
// blocking exchange file, for the demo and the benchmark:
//   gen_retaguarda FARDOS_EMBLOCADOS.xml OUT.db
// One FARDOS row per bale, its GS1 code "789123450000000", the machine digit,
// the bale number in six digits and "7" (the codes the README lists); one
// CLIENTES_ENDERECOS row per producer and address, one EMPRESAS row per company;
// an index on COD_BARRA_GS1, which every scan looks up.
#include "toolkit/core/error.h"
#include "toolkit/xml/attributes.h"
#include "toolkit/xml/reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <set>
#include <string_view>
#include <vector>

namespace {

// The bale's GS1 code as the demo's labels carry it; empty when the machine
// or the number does not fit the code's places.
QString gs1(const QString &maquina, const QString &fardo)
{
    bool okMachine = false, okNumber = false;
    const int machine = maquina.trimmed().toInt(&okMachine);
    const int number = fardo.trimmed().toInt(&okNumber);
    if (!okMachine || !okNumber || machine < 0 || machine > 9 || number < 0 || number > 999999)
        return {};
    return QStringLiteral("789123450000000") + QString::number(machine)
        + QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0')) + QStringLiteral("7");
}

void exec(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        throw toolkit::Error(sql + QStringLiteral(": ") + q.lastError().text());
}

// What a bale row is made of.
enum Attribute { CodMaquina, NumFardo, Produtor, Endereco, CodEmpresa, CodFilial, CodSafra, SeqBloco, SeqFardos };
const std::vector<std::string_view> attributeNames = { "COD_MAQUINA", "NUM_FARDO", "PRODUTOR", "ENDERECO",
    "COD_EMPRESA", "COD_FILIAL", "COD_SAFRA", "SEQ_BLOCO", "SEQ_FARDOS" };

// One FARDOS row per child of the root, as the single pass reads it. The
// first bale that cannot be written ends the filling; its error waits until
// the pass has shown the rest of the file to be well-formed, so that a file
// that is not XML is said to be so whatever its bales hold.
class BaleRows final : public toolkit::xml::Reader::Handler
{
public:
    explicit BaleRows(QSqlDatabase &db)
        : m_fardos(db)
    {
        m_fardos.prepare(QStringLiteral("INSERT INTO FARDOS VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?)"));
    }

    void startElement(int depth, std::string_view, std::span<const toolkit::xml::ReadAttribute> attributes) override
    {
        if (depth != 2 || failure)
            return;
        try {
            m_attributes.read(attributes);
            insert();
        } catch (...) {
            failure = std::current_exception();
        }
    }

    QHash<QPair<QString, QString>, int> clientes;
    std::set<int> empresas;
    int skipped = 0, rows = 0;
    std::exception_ptr failure;

private:
    QString attribute(Attribute a) const
    {
        const std::string_view v = m_attributes.value(a);
        if (v.data() == nullptr)
            throw toolkit::Error(
                QStringLiteral("a bale without %1")
                    .arg(QLatin1String(attributeNames[a].data(), qsizetype(attributeNames[a].size()))));
        return toolkit::xml::toQString(v);
    }

    void insert()
    {
        const QString maquina = attribute(CodMaquina), fardo = attribute(NumFardo);
        const QString codigo = gs1(maquina, fardo);
        if (codigo.isEmpty()) {
            ++skipped;
            return;
        }
        const QPair<QString, QString> cliente { attribute(Produtor), attribute(Endereco) };
        const int seqCliente = clientes.value(cliente, static_cast<int>(clientes.size()) + 1);
        clientes.insert(cliente, seqCliente);
        const int empresa = attribute(CodEmpresa).toInt();
        empresas.insert(empresa);
        for (const QVariant &v :
            QVariantList { codigo, empresa, attribute(CodFilial).toInt(), attribute(CodSafra).toInt(),
                attribute(SeqBloco).toInt(), attribute(SeqFardos).toInt(), maquina, fardo, seqCliente })
            m_fardos.addBindValue(v);
        if (!m_fardos.exec())
            throw toolkit::Error(m_fardos.lastError().text());
        ++rows;
    }

    QSqlQuery m_fardos;
    toolkit::xml::AttributeReader m_attributes { attributeNames };
};

void build(const QString &in, const QString &path)
{
    toolkit::xml::MappedFile file(in);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
    db.setDatabaseName(path);
    if (!db.open())
        throw toolkit::Error(db.lastError().text());
    QSqlQuery q(db);
    exec(q, QStringLiteral("PRAGMA journal_mode=OFF"));
    exec(q, QStringLiteral("PRAGMA synchronous=OFF"));
    exec(q, QStringLiteral("CREATE TABLE EMPRESAS (COD_EMPRESA INTEGER PRIMARY KEY, NOME_EMPRESA VARCHAR(60))"));
    exec(q,
        QStringLiteral("CREATE TABLE CLIENTES_ENDERECOS (SEQ_PLA_ENDERECO INTEGER, SEQ_PLA_CLIENTE INTEGER, "
                       "ENDERECO VARCHAR(60), PRIMARY KEY (SEQ_PLA_ENDERECO, SEQ_PLA_CLIENTE))"));
    exec(q,
        QStringLiteral("CREATE TABLE FARDOS (COD_BARRA_GS1 VARCHAR(23), COD_EMPRESA INTEGER, COD_FILIAL INTEGER, "
                       "COD_SAFRA INTEGER, SEQ_BLOCO INTEGER, SEQ_FARDOS INTEGER, COD_MAQUINA VARCHAR(3), "
                       "NUM_FARDO VARCHAR(10), SEQ_PLA_ENDERECO INTEGER, SEQ_PLA_CLIENTE INTEGER)"));
    db.transaction();
    BaleRows bales(db);
    file.reader(in).parse(bales);
    if (bales.failure)
        std::rethrow_exception(bales.failure);
    QSqlQuery other(db);
    other.prepare(QStringLiteral("INSERT INTO CLIENTES_ENDERECOS VALUES (1, ?, ?)"));
    for (auto it = bales.clientes.cbegin(); it != bales.clientes.cend(); ++it) {
        other.addBindValue(it.value());
        other.addBindValue(it.key().second);
        if (!other.exec())
            throw toolkit::Error(other.lastError().text());
    }
    other.prepare(QStringLiteral("INSERT INTO EMPRESAS VALUES (?, ?)"));
    for (int e : bales.empresas) {
        other.addBindValue(e);
        other.addBindValue(QStringLiteral("ALGODOEIRA %1").arg(e));
        if (!other.exec())
            throw toolkit::Error(other.lastError().text());
    }
    exec(q, QStringLiteral("CREATE INDEX FARDOS_COD_BARRA_GS1 ON FARDOS (COD_BARRA_GS1)"));
    if (!db.commit())
        throw toolkit::Error(db.lastError().text());
    std::printf("%d bales%s\n", bales.rows,
        bales.skipped
            ? qPrintable(QStringLiteral(" (%1 without a code: machine or number too long)").arg(bales.skipped))
            : "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: gen_retaguarda FARDOS_EMBLOCADOS.xml OUT.db\n");
        return 2;
    }
    // Built beside the target and renamed over it: a failed run leaves the
    // old database, never half a new one.
    const QString out = QFileInfo(args[2]).absoluteFilePath();
    const QString temp = out + QStringLiteral(".tmp");
    QFile::remove(temp);
    try {
        build(args[1], temp);
    } catch (const std::exception &e) {
        QSqlDatabase::removeDatabase(QStringLiteral("gen"));
        QFile::remove(temp);
        std::fprintf(stderr, "gen_retaguarda: %s\n", e.what());
        return 1;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gen"));
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(out).constData()) != 0) {
        QFile::remove(temp);
        std::fprintf(stderr, "gen_retaguarda: cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}

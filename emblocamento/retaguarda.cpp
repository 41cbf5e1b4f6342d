/*
 * Reads the back-office settings from the INI file beside the program and wraps one named Qt SQL
 * connection per SqlQuery object. conecta opens that connection read-only and keeps any failure
 * text instead of raising it. open prepares the set text with its bound parameters on a
 * forward-only query, first moves to the first row, and fieldByName or integerByName read that
 * row. Every failure after conecta is thrown as toolkit::Error.
 */
#include "retaguarda.h"

#include "toolkit/core/error.h"

#include <QDir>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>
#include <limits>
#include <optional>

namespace emblocamento {

using toolkit::Error;

const QString arquivoConfiguracao = QStringLiteral("emblocamento.ini");

ConfiguracaoRetaguarda LeConfiguracaoRetaguarda(const QString &programDir)
{
    ConfiguracaoRetaguarda c;
    // A missing file gives no keys, so every field keeps its default; keys are read under the
    // section "Retaguarda/".
    const QSettings ini(QDir(programDir).filePath(arquivoConfiguracao), QSettings::IniFormat);
    // A key that is missing or blank after trimming yields the fallback.
    const auto text = [&](const char *key, const QString &fallback) {
        const QString v = ini.value(QStringLiteral("Retaguarda/") + QLatin1String(key)).toString().trimmed();
        return v.isEmpty() ? fallback : v;
    };
    c.driver = text("Driver", c.driver);
    // The file name is the embedded SQLite default only; a server's database
    // left unnamed is libpq's own choice (the service's, PGDATABASE).
    c.banco = text("Banco", c.driver == QLatin1String("QSQLITE") ? c.banco : QString());
    c.servidor = text("Servidor", c.servidor);
    c.servico = text("Servico", c.servico);
    bool ok = false;
    // An empty, non-numeric or out-of-range port (0, 70000) leaves porta at 0.
    const int porta = text("Porta", QString()).toInt(&ok);
    if (ok && porta > 0 && porta < 65536)
        c.porta = porta;
    return c;
}

struct SqlQuery::Impl
{
    // Built from the object's address, so each component registers a connection of its own.
    QString connectionName;
    QString connectionError; // why the connection could not be opened
    bool connected = false;
    QString sql;
    QVariantMap params;
    // Optional so the query can be destroyed before its connection is removed; desconecta closes
    // it first.
    std::optional<QSqlQuery> query;
    // True only after first() reached a row; eof() and fieldByName() rely on it.
    bool onRow = false;

    QSqlDatabase database() const { return QSqlDatabase::database(connectionName, false); }
};

SqlQuery::SqlQuery(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
    setObjectName(QStringLiteral("sqlAux"));
    // The address in hexadecimal follows the prefix, e.g. "sqlAux-7ffd1a20".
    d->connectionName = QStringLiteral("sqlAux-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
}

SqlQuery::~SqlQuery()
{
    desconecta();
}

void SqlQuery::conecta(const ConfiguracaoRetaguarda &c, const QString &programDir)
{
    // The same connection name is reused, so any earlier connection is removed before addDatabase
    // registers it again.
    desconecta();
    d->connectionError.clear();
    if (!QSqlDatabase::isDriverAvailable(c.driver)) {
        d->connectionError = QStringLiteral("O driver de banco de dados \"%1\" não está disponível.").arg(c.driver);
        return;
    }
    {
        // The scope ends this handle before removeDatabase below, which needs no handle of the
        // connection left alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(c.driver, d->connectionName);
        if (c.driver == QLatin1String("QSQLITE")) {
            // A relative file name is taken from the program's folder; an absolute one stays as it
            // is.
            db.setDatabaseName(QDir(programDir).absoluteFilePath(c.banco));
            // Read-only: the handheld never changes the back office, and a
            // wrong path fails instead of leaving an empty database behind.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        } else {
            db.setDatabaseName(c.banco);
            db.setHostName(c.servidor);
            if (c.porta > 0)
                db.setPort(c.porta);
            if (c.driver == QLatin1String("QPSQL")) {
                // A server out of reach must not hold the scan for minutes;
                // the session only reads.
                QString options = QStringLiteral("connect_timeout=10;options='-c default_transaction_read_only=on'");
                // Quotes and backslashes are removed so the name cannot end the quoted value
                // early.
                if (!c.servico.isEmpty())
                    options += QStringLiteral(";service='%1'")
                                   .arg(QString(c.servico).remove(QLatin1Char('\'')).remove(QLatin1Char('\\')));
                db.setConnectOptions(options);
            }
        }
        d->connected = db.open();
        if (!d->connected)
            d->connectionError = db.lastError().text();
    }
    // A failed connection is unregistered; its error text stays for open() to report.
    if (!d->connected) {
        QSqlDatabase::removeDatabase(d->connectionName);
        return;
    }
}

void SqlQuery::desconecta()
{
    close();
    // Before any conecta, or after a failed one, only the flags are reset.
    if (QSqlDatabase::contains(d->connectionName)) {
        {
            QSqlDatabase db = d->database();
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(d->connectionName);
    }
    d->connected = false;
}

bool SqlQuery::conectado() const
{
    return d->connected;
}

void SqlQuery::close()
{
    d->query.reset();
    d->onRow = false;
}

void SqlQuery::setSql(const QString &text)
{
    // New text drops the earlier parameters, so no old value is bound to it.
    close();
    d->sql = text;
    d->params.clear();
}

void SqlQuery::setParam(const QString &name, const QVariant &value)
{
    // Setting a name again replaces its value.
    d->params.insert(name, value);
}

void SqlQuery::open()
{
    close();
    if (!d->connected) {
        throw Error(
            QStringLiteral("Sem conexão com o banco de dados da retaguarda: %1")
                .arg(d->connectionError.isEmpty() ? QStringLiteral("nenhuma conexão aberta.") : d->connectionError));
    }
    d->query.emplace(d->database());
    QSqlQuery &q = *d->query;
    q.setForwardOnly(true);
    // The message is read before close() drops the query, so eof() is true after the throw.
    const auto fail = [&](const QSqlError &error) {
        const QString message = error.text();
        close();
        throw Error(QStringLiteral("Erro na consulta ao banco de dados da retaguarda: %1").arg(message));
    };
    if (!q.prepare(d->sql))
        fail(q.lastError());
    for (auto it = d->params.cbegin(); it != d->params.cend(); ++it)
        q.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!q.exec())
        fail(q.lastError());
}

void SqlQuery::first()
{
    if (!d->query)
        throw Error(QStringLiteral("A consulta ao banco de dados da retaguarda não está aberta."));
    // No row and no error is an empty result (eof() true); no row with an error throws.
    d->onRow = d->query->next();
    if (!d->onRow && d->query->lastError().isValid())
        throw Error(
            QStringLiteral("Erro na consulta ao banco de dados da retaguarda: %1").arg(d->query->lastError().text()));
}

bool SqlQuery::eof() const
{
    return !d->onRow;
}

QVariant SqlQuery::fieldByName(const QString &name) const
{
    if (!d->onRow)
        throw Error(QStringLiteral("A consulta ao banco de dados da retaguarda não tem linha corrente."));
    const int column = d->query->record().indexOf(name);
    if (column < 0)
        throw Error(QStringLiteral("A consulta ao banco de dados da retaguarda não tem a coluna %1.").arg(name));
    return d->query->value(column);
}

std::int32_t SqlQuery::integerByName(const QString &name) const
{
    const QVariant v = fieldByName(name);
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    // A float column converts by truncation; only a whole value is a key.
    if (ok && v.metaType().id() == QMetaType::Double && std::trunc(v.toDouble()) != v.toDouble())
        ok = false;
    // A null value is rejected even when it converts, and 3000000000 is rejected as beyond 32
    // bits.
    if (!ok || v.isNull() || n < std::numeric_limits<std::int32_t>::min()
        || n > std::numeric_limits<std::int32_t>::max())
        throw Error(QStringLiteral("O valor \"%1\" da coluna %2 do banco de dados da retaguarda não é um número "
                                   "inteiro.")
                        .arg(v.toString(), name));
    return static_cast<std::int32_t>(n);
}

} // namespace emblocamento

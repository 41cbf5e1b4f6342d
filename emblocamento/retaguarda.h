#pragma once

// The back-office database of the barcode-lookup build: where it is (the
// settings file beside the program) and the query component the capture form
// looks each scanned code up with.

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

namespace emblocamento {

// Read from the section [Retaguarda] of emblocamento.ini beside the program.
// No key carries a credential: a PostgreSQL server's user and password come
// from libpq's own places (service file, password file, environment).
struct ConfiguracaoRetaguarda
{
    QString driver = QStringLiteral("QSQLITE"); // a Qt SQL driver: QSQLITE or QPSQL
    // QSQLITE: the database file, a relative path taken from the program's
    // folder (default retaguarda.db); QPSQL: the database name (default
    // empty: libpq's own).
    QString banco = QStringLiteral("retaguarda.db");
    QString servidor; // QPSQL: host name or address; empty: libpq's own
    int porta = 0; // QPSQL: port; 0: libpq's own
    QString servico; // QPSQL: a service of pg_service.conf
};

extern const QString arquivoConfiguracao; // "emblocamento.ini"

// The settings beside the program; a missing file or key keeps the default.
ConfiguracaoRetaguarda LeConfiguracaoRetaguarda(const QString &programDir);

// The capture form's query component `sqlAux`: one result at a time, read
// forward, over the back-office connection it is given. Every failure is a
// toolkit::Error carrying the driver's own message.
class SqlQuery final : public QObject
{
    Q_OBJECT

public:
    explicit SqlQuery(QObject *parent = nullptr);
    ~SqlQuery() override;

    // Opens the connection. A failure is kept, not raised: the capture goes
    // on and every open() then reports it.
    void conecta(const ConfiguracaoRetaguarda &configuracao, const QString &programDir);
    // Closes the result and the connection.
    void desconecta();
    bool conectado() const;

    void close();
    void setSql(const QString &text);
    // The value of the parameter ":name" of the query text.
    void setParam(const QString &name, const QVariant &value);
    void open();
    void first();
    bool eof() const;
    // Throws when the result has no such column (names compared as the
    // database gives them, whatever their case).
    QVariant fieldByName(const QString &name) const;
    // The column as a whole number within 32 bits; anything else throws.
    std::int32_t integerByName(const QString &name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace emblocamento

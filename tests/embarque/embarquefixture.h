#pragma once

// What the shipping collector's tests share: a program folder of their own
// holding an exchange file, the main form started on it the way main() does
// (without the splash), and helpers to walk through the modal forms.

#include "recording.h"

#include "uPrincipal.h"

#include "toolkit/data/memtable.h"

#include <QByteArray>
#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

class QLineEdit;
class QPushButton;

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QByteArray &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace embarquetest {

// One NOTA element in the collector's layout; every attribute has a default,
// `values` overrides them (raw text, escaped here), `omit` leaves some out.
QByteArray nota(const QMap<QString, QString> &values = {}, const QStringList &omit = {});
// A whole exchange file around the given elements.
QByteArray exchangeFile(const QList<QByteArray> &notas, const QByteArray &root = "NOTASSAIDAS");
// The attribute names in the record's order, as the desktop module sets them.
const QStringList &recordAttributes();

QByteArray fixture(const QString &name);

class EmbarqueTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString filePath() const;
    void writeFile(const QByteArray &bytes);
    QByteArray fileBytes() const;

    // Creates the main form on the program folder, runs its start-up load and shows it.
    void start();
    void start(const QByteArray &exchangeFile)
    {
        writeFile(exchangeFile);
        start();
    }

    embarque::TdfmPrincipal &form() { return *m_form; }
    toolkit::data::MemTable &store() { return m_form->baleStore(); }
    toolkit::data::MemTable &cargas() { return *m_form->mdCargas; }
    QPushButton *button(const char *name);

    // Selects a load row the way the operator does, in the grid.
    void selectLoad(int row);
    // The value of a field of load row `row`.
    QString load(int row, const QString &field);
    // A bale store field of the bale with this load and key.
    QString bale(int saida, int bloco, const QString &maquina, const QString &numero, const QString &field);

    // Clicks "&Abrir Carga", passes the information form (running inInfo
    // there first) and runs inCapture inside the capture form; a capture form
    // still open afterwards is left with "&Retornar".
    void openSelectedLoad(
        const std::function<void(QDialog &capture)> &inCapture, const std::function<void(QDialog &info)> &inInfo = {});

    // Shows a bale list from the capture form by one of its "Fardos" buttons
    // and acts inside it; a list still open afterwards is left with "&Retornar".
    static void inList(QDialog &capture, const char *listButton, const std::function<void(QDialog &list)> &action);

    static void type(QDialog &capture, const QString &code);
    static QString counter(QDialog &capture, const char *name);
    static QStringList log(QDialog &capture);
    static QPushButton *button(QWidget &form, const char *name);

    QTemporaryDir m_dir;
    testsupport::RecordingMessageBoxes m_boxes;
    std::unique_ptr<embarque::TdfmPrincipal> m_form;
};

} // namespace embarquetest

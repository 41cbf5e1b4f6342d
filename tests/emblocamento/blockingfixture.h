#pragma once

// Test scaffolding for the blocking collector: a program folder holding an
// exchange file, a main form over it, and the recording message boxes.

#include "uPrincipal.h"

#include "recording.h"
#include "toolkit/ui/application.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "qtprint.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace blocking {

// One bale as the file carries it, every value as text.
struct Bale
{
    QString empresa = "1", filial = "1", safra = "2026", seqFardos = "1", seqBloco = "10", maquina = "001",
            fardo = "       101", peso = "215.3", numBloco = "7", produtor = "PRODUTOR", endereco = "ENDERECO",
            emblocado = "N", fechado = "N";
};

inline QString escape(QString v)
{
    return v.replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace("\"", "&quot;")
        .replace("\t", "&#x9;")
        .replace("\n", "&#xA;")
        .replace("\r", "&#xD;");
}

// The collector's layout, written out by hand so that tests compare the
// program's writer with an independent rendering.
inline QByteArray collectorFile(
    const QList<Bale> &bales, const QString &root = "EMBLOCAMENTO", const QString &element = "BLOCO")
{
    QByteArray out = "<?xml version=\"1.0\"?>\r\n";
    if (bales.isEmpty())
        return out + "<" + root.toUtf8() + "/>\r\n";
    out += "<" + root.toUtf8() + ">";
    for (const Bale &b : bales) {
        out += "\r\n  <" + element.toUtf8();
        const QList<QPair<QString, QString>> attrs = { { "FECHADO", b.fechado }, { "ENDERECO", b.endereco },
            { "PRODUTOR", b.produtor }, { "COD_SAFRA", b.safra }, { "NUM_BLOCO", b.numBloco }, { "NUM_FARDO", b.fardo },
            { "SEQ_BLOCO", b.seqBloco }, { "COD_FILIAL", b.filial }, { "PESO_FARDO", b.peso },
            { "SEQ_FARDOS", b.seqFardos }, { "COD_EMPRESA", b.empresa }, { "COD_MAQUINA", b.maquina },
            { "EMBLOCADO_FISICO", b.emblocado } };
        for (const auto &[name, value] : attrs)
            out += " " + name.toUtf8() + "=\"" + escape(value).toUtf8() + "\"";
        out += "/>";
    }
    return out + "\r\n</" + root.toUtf8() + ">\r\n";
}

// The desktop module's layout: declaration with encoding, attributes in
// record order, no indentation.
inline QByteArray desktopFile(const QList<Bale> &bales)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EMBLOCAMENTO>";
    for (const Bale &b : bales) {
        out += "<BLOCO";
        const QList<QPair<QString, QString>> attrs = { { "COD_EMPRESA", b.empresa }, { "COD_FILIAL", b.filial },
            { "COD_SAFRA", b.safra }, { "SEQ_FARDOS", b.seqFardos }, { "SEQ_BLOCO", b.seqBloco },
            { "COD_MAQUINA", b.maquina }, { "NUM_FARDO", b.fardo }, { "PESO_FARDO", b.peso },
            { "NUM_BLOCO", b.numBloco }, { "PRODUTOR", b.produtor }, { "ENDERECO", b.endereco },
            { "EMBLOCADO_FISICO", b.emblocado }, { "FECHADO", b.fechado } };
        for (const auto &[name, value] : attrs)
            out += " " + name.toUtf8() + "=\"" + escape(value).toUtf8() + "\"";
        out += "/>";
    }
    return out + "</EMBLOCAMENTO>";
}

// A program folder with (optionally) an exchange file, the main form over it
// and the recording doubles installed on the application.
class Program
{
public:
    Program()
        : m_previousBoxes(&app()->messageBoxes())
        , m_previousSound(&app()->soundPlayer())
        , m_previousTerminate(app()->terminateFunction())
    {
        app()->setMessageBoxes(&boxes);
        app()->setSoundPlayer(&sound);
        app()->setTerminate([this] { ++terminated; });
    }
    // Programs nest (a test reads a written file back with a second one):
    // each gives back the doubles it found.
    ~Program()
    {
        form.reset();
        app()->setMessageBoxes(m_previousBoxes);
        app()->setSoundPlayer(m_previousSound);
        app()->setTerminate(m_previousTerminate);
    }

    static toolkit::ui::Application *app() { return toolkit::ui::Application::instance(); }

    QString path(const QString &name = "FARDOS_EMBLOCADOS.xml") const { return QDir(dir.path()).filePath(name); }

    void writeFile(const QByteArray &bytes, const QString &name = "FARDOS_EMBLOCADOS.xml") const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray fileBytes() const
    {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }

    // Creates the main form and runs its start-up load as the program does.
    emblocamento::TdfmPrincipal &start()
    {
        app()->setTitle("Emblocamento de Fardos");
        form = std::make_unique<emblocamento::TdfmPrincipal>(dir.path());
        toolkit::ui::guard([this] { form->FormCreate(); });
        return *form;
    }

    QTemporaryDir dir;
    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingSoundPlayer sound;
    std::unique_ptr<emblocamento::TdfmPrincipal> form;
    int terminated = 0;

private:
    toolkit::ui::MessageBoxes *m_previousBoxes;
    toolkit::ui::SoundPlayer *m_previousSound;
    std::function<void()> m_previousTerminate;
};

// Runs `trigger`, then `inside` within the exec() of the form it shows; a
// form the script leaves open is left by its "&Retornar".
template <class Form> void withinModal(const std::function<void()> &trigger, const std::function<void(Form &)> &inside)
{
    testsupport::ModalHelper helper([&](QWidget *w) {
        auto *form = qobject_cast<Form *>(w);
        ASSERT_NE(form, nullptr);
        inside(*form);
        if (form->isVisible())
            form->form()->btnRetornar->click();
    });
    trigger();
    EXPECT_TRUE(helper.fired());
}

// The same for the form a button shows.
template <class Form> void within(QPushButton *button, const std::function<void(Form &)> &inside)
{
    withinModal<Form>([button] { button->click(); }, inside);
}

} // namespace blocking

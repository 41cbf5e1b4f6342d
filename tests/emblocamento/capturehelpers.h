#pragma once

// Driving the blocking collector's capture form and its bale list in tests.

#include "uCarga.h"
#include "ui_uCarga.h"

#include "blockingfixture.h"
#include "recording.h"

#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace blocking {

// The scanner types the code one character at a time.
inline void scan(emblocamento::TdfmCarga &f, const QString &text)
{
    QTest::keyClicks(f.form()->edCaptura, text);
}

inline QStringList counters(emblocamento::TdfmCarga &f)
{
    auto *ui = f.form();
    return { ui->edFardosEmbarcaveis->text(), ui->edFardosEmbarcados->text(), ui->edFardosDisponiveis->text() };
}

inline QList<bool> listButtons(emblocamento::TdfmCarga &f)
{
    auto *ui = f.form();
    return { ui->btnFardosEmbarcaveis->isEnabled(), ui->btnFardosEmbarcados->isEnabled(),
        ui->btnFardosDisponivel->isEnabled() };
}

// A real message box takes the focus while it is up; the recording double
// shows nothing, so it moves the focus away itself.
inline void boxesTakeTheFocus(Program &p, emblocamento::TdfmCarga &f)
{
    p.boxes.onShow([&f](const testsupport::ShownBox &) { f.form()->btnRetornar->setFocus(); });
}

// The capture box is empty and is the form's focus widget, the one that has
// the keyboard whenever the form is active: the scanner's next code is read.
inline bool readyForTheNextCode(emblocamento::TdfmCarga &f)
{
    return f.form()->edCaptura->text().isEmpty() && f.focusWidget() == f.form()->edCaptura;
}

} // namespace blocking

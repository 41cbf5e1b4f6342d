#pragma once

// Driving the blocking collector's capture form and its bale list in tests.

#include "uCarga.h"
#include "ui_uCarga.h"

#include "recording.h"

#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace blocking {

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

} // namespace blocking

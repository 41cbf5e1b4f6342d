// Every form of the program as the operator sees it: no fixed caption is cut
// off at the forms' sizes, data labels show their values' characters, and
// the capture and list forms are not left by Esc. Built once per build of
// the program: each build has its own forms.
#include "blockingfixture.h"

#include "captions.h"
#include "uCarga.h"
#include "uListaFardos.h"
#include "uSplach.h"
#include "ui_uCarga.h"
#include "ui_uListaFardos.h"
#include "ui_uPrincipal.h"

#include "toolkit/data/dblabel.h"
#include "toolkit/ui/application.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>

#include <gmock/gmock.h>

#include <functional>
#include <memory>

using blocking::Bale;
using blocking::Program;
using blocking::within;
using emblocamento::TdfmCarga;
using emblocamento::TdfmListaFardos;
using testing::IsEmpty;

namespace {

// One open block of two bales, with texts as long as the file allows.
QList<Bale> oneBlock(const QString &produtor = QString(50, QLatin1Char('W')))
{
    Bale a;
    a.produtor = produtor;
    a.endereco = QString(50, QLatin1Char('W'));
    Bale b = a;
    b.fardo = "       102";
    return { a, b };
}

// Runs `inside` within the capture form opened by "&Abrir Bloco" or
// "&Iniciar Leitura", or within the list of all its bales.
enum class Shown { BlockCapture, FreeReading, BaleList };

void within(Program &p, Shown shown, const std::function<void(QDialog &)> &inside)
{
    auto *ui = p.form->form();
    QPushButton *open = shown == Shown::FreeReading ? ui->btnAbrirCarga1 : ui->btnAbrirCarga;
    within<TdfmCarga>(open, [&](TdfmCarga &capture) {
        if (shown != Shown::BaleList)
            inside(capture);
        else
            within<TdfmListaFardos>(capture.form()->btnFardosEmbarcaveis, [&](TdfmListaFardos &list) { inside(list); });
    });
}

class FormsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        p.writeFile(blocking::collectorFile(oneBlock()));
        p.start();
        ASSERT_THAT(p.boxes.shown(), IsEmpty());
    }

    Program p;
};

TEST_F(FormsTest, FormsAreDrawnInTheShippedFont)
{
    const QString family = toolkit::ui::Application::formFontFamily();
    EXPECT_EQ(QFontInfo(p.form->font()).family(), family);
    EXPECT_EQ(QFontInfo(p.form->font()).pixelSize(), 11);
    EXPECT_EQ(QFontInfo(p.form->form()->dbgCargas->horizontalHeader()->font()).family(), family);
    within(p, Shown::BlockCapture, [&](QDialog &capture) {
        EXPECT_EQ(QFontInfo(capture.findChild<QWidget *>("lblFardosEmbarcaveis")->font()).family(), family);
    });
}

TEST_F(FormsTest, NoCaptionOfTheSplashOrTheMainFormIsCutOff)
{
    emblocamento::TdfmSplash splash;
    {
        SCOPED_TRACE("TdfmSplash");
        testsupport::expectEveryCaptionFits(splash);
    }
    SCOPED_TRACE("TdfmPrincipal");
    testsupport::expectEveryCaptionFits(*p.form);
}

class ShownFormTest : public FormsTest, public testing::WithParamInterface<Shown>
{
};

TEST_P(ShownFormTest, NoCaptionIsCutOff)
{
    within(p, GetParam(), [](QDialog &form) { testsupport::expectEveryCaptionFits(form); });
}

// Esc is a dialog's reject: none of these forms may be left that way, also
// not from the control that has the focus.
TEST_P(ShownFormTest, EscLeavesTheFormOpen)
{
    bool stayed = false;
    within(p, GetParam(), [&](QDialog &form) { stayed = testsupport::staysOpenOnEscape(form); });
    EXPECT_TRUE(stayed);
}

INSTANTIATE_TEST_SUITE_P(Forms, ShownFormTest,
    testing::Values(Shown::BlockCapture, Shown::FreeReading, Shown::BaleList),
    [](const testing::TestParamInfo<Shown> &info) {
        switch (info.param) {
        case Shown::BlockCapture:
            return std::string("CaptureOfAbrirBloco");
        case Shown::FreeReading:
            return std::string("CaptureOfIniciarLeitura");
        case Shown::BaleList:
            return std::string("BaleList");
        }
        return std::string();
    });

// A value that looks like markup is shown as the characters it is.
TEST(DataLabels, ShowMarkupAsItsCharacters)
{
    Program p;
    const QString markup = "<b>x</b>";
    p.writeFile(blocking::collectorFile(oneBlock(markup)));
    p.start();
    ASSERT_THAT(p.boxes.shown(), IsEmpty());
    const auto check = [&](toolkit::data::DBLabel *label) {
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), markup);
        // As rich text only a bold "x" would take room.
        EXPECT_GE(label->sizeHint().width(), QFontMetrics(label->font()).horizontalAdvance(markup));
    };
    check(p.form->form()->DBText1);
    within(p, Shown::BlockCapture,
        [&](QDialog &capture) { check(capture.findChild<toolkit::data::DBLabel *>("DBText4")); });
}

} // namespace

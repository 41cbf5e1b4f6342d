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

// Each data label of every form as painted, "name: shown", the forms checked
// for captions cut off and data labels that show a value wrongly; `elided`
// gets the names of the labels that show a start of their value.
QStringList dataLabels(Program &p, QStringList &elided)
{
    QStringList shown;
    const auto look = [&](QWidget &form) { testsupport::lookAtDataLabels(form, shown, elided); };
    look(*p.form);
    within(p, Shown::BlockCapture, look);
    within(p, Shown::FreeReading, look);
    return shown;
}

// Data values are the one text that may not fit its label: a label shows its
// whole value, or the start of it that leaves room for "…", never a letter
// cut at its edge.
TEST(DataLabels, ShowTheirWholeValueOrTheStartThatFitsAndAnEllipsis)
{
    Program p;
    Bale a;
    a.empresa = a.filial = a.numBloco = "2147483647";
    a.produtor = QString::fromUtf8("AGROPECUÁRIA BOA ESPERANÇA LTDA FAZENDA SÃO JOÃO");
    a.endereco = QString::fromUtf8("RODOVIA BR-163 KM 45, ZONA RURAL, SÃO JOSÉ DO RIO CLARO");
    Bale b = a;
    b.fardo = "       102";
    p.writeFile(blocking::collectorFile({ a, b }));
    p.start();
    ASSERT_THAT(p.boxes.shown(), IsEmpty());
    QStringList elided;
    dataLabels(p, elided);
    EXPECT_THAT(elided,
        testing::UnorderedElementsAre("TdfmPrincipal.DBText1", "TdfmPrincipal.DBText2", "TdfmCarga.DBText1",
            "TdfmCarga.DBText2", "TdfmCarga.DBText3", "TdfmCarga.DBText4", "TdfmCarga.DBText5", "TdfmCarga.DBText1",
            "TdfmCarga.DBText2", "TdfmCarga.DBText3", "TdfmCarga.DBText4", "TdfmCarga.DBText5"));
}

TEST(DataLabels, ShowAValueThatFitsWhole)
{
    Program p;
    Bale a;
    a.empresa = "12";
    a.filial = "3";
    a.numBloco = "70";
    a.produtor = QString::fromUtf8("JOSÉ DA SILVA");
    a.endereco = "RODOVIA BR-163 KM 45";
    p.writeFile(blocking::collectorFile({ a }));
    p.start();
    ASSERT_THAT(p.boxes.shown(), IsEmpty());
    QStringList elided;
    const QStringList shown = dataLabels(p, elided);
    EXPECT_THAT(elided, IsEmpty());
    const QStringList capture = { "TdfmCarga.DBText1: 12", "TdfmCarga.DBText2: 3", "TdfmCarga.DBText3: 70",
        QString::fromUtf8("TdfmCarga.DBText4: JOSÉ DA SILVA"), "TdfmCarga.DBText5: RODOVIA BR-163 KM 45" };
    EXPECT_EQ(shown,
        QStringList({ QString::fromUtf8("TdfmPrincipal.DBText1: JOSÉ DA SILVA"),
            "TdfmPrincipal.DBText2: RODOVIA BR-163 KM 45", "TdfmPrincipal.DBText4: 0" })
            + capture + capture);
}

} // namespace

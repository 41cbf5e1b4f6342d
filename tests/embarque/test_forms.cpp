// Every form of the program as the operator sees it: no fixed caption is cut
// off at the forms' sizes, data labels show their values' characters, and
// the information, capture and list forms are not left by Esc.
#include "embarquefixture.h"

#include "captions.h"
#include "uSplach.h"

#include "toolkit/data/datagrid.h"
#include "toolkit/data/dblabel.h"
#include "toolkit/ui/application.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>

#include <gmock/gmock.h>

#include <functional>

using namespace embarquetest;
using testing::IsEmpty;

namespace {

enum class Shown { Information, Capture, BaleList };

class FormsTest : public EmbarqueTest
{
protected:
    // One open load of two bales, with texts as long as the file allows.
    void startWithOneLoad(const QString &motorista = QString(50, QLatin1Char('W')))
    {
        const QMap<QString, QString> values = { { "MOTORISTA", motorista }, { "CLIENTE", QString(50, 'W') },
            { "TRANSPORTADOR", QString(50, 'W') }, { "OBS1", QString(200, 'W') } };
        QMap<QString, QString> second = values;
        second.insert("NUM_FARDO", "         2");
        start(exchangeFile({ nota(values), nota(second) }));
        ASSERT_THAT(m_boxes.shown(), IsEmpty());
    }

    // Runs `inside` within the information form, the capture form or the
    // list of all the load's bales, each as the opening of a load shows it.
    void within(Shown shown, const std::function<void(QDialog &)> &inside)
    {
        const auto inInfo = [&](QDialog &info) {
            if (shown == Shown::Information)
                inside(info);
        };
        openSelectedLoad(
            [&](QDialog &capture) {
                if (shown == Shown::Capture)
                    inside(capture);
                if (shown == Shown::BaleList)
                    inList(capture, "btnFardosEmbarcaveis", inside);
            },
            inInfo);
    }

    // Each data label of the main form, the information form and the capture
    // form as painted, "form.name: shown", every form checked for captions cut
    // off and data labels that show a value wrongly; `elided` gets the names
    // of the labels that show a start of their value.
    QStringList dataLabels(QStringList &elided)
    {
        QStringList shown;
        const auto look = [&](QWidget &form) { testsupport::lookAtDataLabels(form, shown, elided); };
        look(form());
        within(Shown::Information, look);
        within(Shown::Capture, look);
        return shown;
    }
};

TEST_F(FormsTest, FormsAreDrawnInTheShippedFont)
{
    startWithOneLoad();
    const QString family = toolkit::ui::Application::formFontFamily();
    EXPECT_EQ(QFontInfo(form().font()).family(), family);
    // The grid asks for Arial by name; the shipped font has its widths.
    auto *grid = form().findChild<toolkit::data::DataGrid *>("dbgCargas");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(QFontInfo(grid->font()).family(), family);
    EXPECT_EQ(QFontInfo(grid->font()).pixelSize(), 11);
    within(Shown::Capture, [&](QDialog &capture) {
        EXPECT_EQ(QFontInfo(capture.findChild<QWidget *>("lblFardosEmbarcaveis")->font()).family(), family);
    });
}

TEST_F(FormsTest, NoCaptionOfTheSplashOrTheMainFormIsCutOff)
{
    startWithOneLoad();
    embarque::TfrmSplash splash;
    {
        SCOPED_TRACE("TfrmSplash");
        testsupport::expectEveryCaptionFits(splash);
    }
    SCOPED_TRACE("TdfmPrincipal");
    testsupport::expectEveryCaptionFits(form());
}

class ShownFormTest : public FormsTest, public testing::WithParamInterface<Shown>
{
};

TEST_P(ShownFormTest, NoCaptionIsCutOff)
{
    startWithOneLoad();
    within(GetParam(), [](QDialog &form) { testsupport::expectEveryCaptionFits(form); });
}

// Esc is a dialog's reject: none of these forms may be left that way, also
// not from the control that has the focus.
TEST_P(ShownFormTest, EscLeavesTheFormOpen)
{
    startWithOneLoad();
    bool stayed = false;
    within(GetParam(), [&](QDialog &form) { stayed = testsupport::staysOpenOnEscape(form); });
    EXPECT_TRUE(stayed);
}

INSTANTIATE_TEST_SUITE_P(Forms, ShownFormTest, testing::Values(Shown::Information, Shown::Capture, Shown::BaleList),
    [](const testing::TestParamInfo<Shown> &info) {
        switch (info.param) {
        case Shown::Information:
            return std::string("Information");
        case Shown::Capture:
            return std::string("Capture");
        case Shown::BaleList:
            return std::string("BaleList");
        }
        return std::string();
    });

// A value that looks like markup is shown as the characters it is.
TEST_F(FormsTest, DataLabelsShowMarkupAsItsCharacters)
{
    const QString markup = "<b>x</b>";
    startWithOneLoad(markup);
    within(Shown::Information, [&](QDialog &info) {
        auto *label = info.findChild<toolkit::data::DBLabel *>("DBTextMOTORISTA");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), markup);
        // As rich text only a bold "x" would take room.
        EXPECT_GE(label->sizeHint().width(), QFontMetrics(label->font()).horizontalAdvance(markup));
    });
}

// Data values are the one text that may not fit its label: a label shows its
// whole value, or the start of it that leaves room for "…", never a letter
// cut at its edge.
TEST_F(FormsTest, DataLabelsShowTheirWholeValueOrTheStartThatFitsAndAnEllipsis)
{
    const QString number = "2147483647";
    // Each text as long as its field takes.
    const auto text = [](const char *start) { return QString::fromUtf8(start).repeated(10); };
    QMap<QString, QString> values = { { "COD_EMPRESA", number }, { "COD_FILIAL", number }, { "SEQ_SAIDA", number },
        { "NUM_BLOCO", number }, { "ORDEM", number }, { "PLACA_VEICULO", "WWW9W99" }, { "PLACA_CAVALO", "WWW9W99" },
        { "PLACA_CARRETA", "WWW9W99" }, { "PLACA_CARRETA2", "WWW9W99" }, { "DATA_LCTO", "28/02/2026" },
        { "MOTORISTA", text("JOSÉ DA SILVA ") }, { "CLIENTE", text("AGROPECUÁRIA BOA ESPERANÇA ") },
        { "INSTRUCAO", text("INSTRUÇÃO ") }, { "CONTRATO", text("CONTRATO ") }, { "DESTINO", text("PORTO DE SANTOS ") },
        { "TRANSPORTE", text("RODOVIÁRIO ") }, { "OBS1", text("OBSERVAÇÃO ") }, { "OBS2", text("OBSERVAÇÃO ") },
        { "OBS3", text("OBSERVAÇÃO ") } };
    QMap<QString, QString> second = values;
    second.insert("NUM_FARDO", "         2");
    start(exchangeFile({ nota(values), nota(second) }));
    ASSERT_THAT(m_boxes.shown(), IsEmpty());
    QStringList elided;
    dataLabels(elided);
    // The others have room for the longest value their fields take.
    EXPECT_THAT(elided,
        testing::UnorderedElementsAre("TdfmPrincipal.DBText1", "TdfmPrincipal.DBText2", "TdfmInforma.DBTextDESTINO",
            "TdfmInforma.DBTextTRANSPORTE", "TdfmInforma.DBTextINSTRUCAO", "TdfmInforma.DBTextCONTRATO",
            "TdfmCarga.DBTextEmpresa", "TdfmCarga.DBTextFilial", "TdfmCarga.DBTextCliente",
            "TdfmCarga.DBTextMotorista"));
}

TEST_F(FormsTest, DataLabelsShowAValueThatFitsWhole)
{
    const QMap<QString, QString> values = { { "COD_EMPRESA", "12" }, { "COD_FILIAL", "3" }, { "SEQ_SAIDA", "4567" },
        { "NUM_BLOCO", "70" }, { "ORDEM", "77" }, { "PLACA_VEICULO", "ABC1234" }, { "PLACA_CAVALO", "CAV0001" },
        { "PLACA_CARRETA", "CAR0001" }, { "PLACA_CARRETA2", "CAR0002" }, { "DATA_LCTO", "02/05/2024" },
        { "MOTORISTA", QString::fromUtf8("João") }, { "CLIENTE", QString::fromUtf8("José da Silva") },
        { "INSTRUCAO", "PRIMEIRA" }, { "CONTRATO", "CT-9" }, { "DESTINO", "Porto de Santos" },
        { "TRANSPORTE", "Rodoviário" }, { "OBS1", "primeira obs" }, { "OBS2", "segunda obs" },
        { "OBS3", "terceira obs" } };
    start(exchangeFile({ nota(values) }));
    ASSERT_THAT(m_boxes.shown(), IsEmpty());
    QStringList elided;
    const QStringList shown = dataLabels(elided);
    EXPECT_THAT(elided, IsEmpty());
    EXPECT_THAT(shown,
        testing::UnorderedElementsAre("TdfmPrincipal.DBText3: 456", "TdfmPrincipal.DBText4: 0",
            QString::fromUtf8("TdfmPrincipal.DBText1: José da Silva"), QString::fromUtf8("TdfmPrincipal.DBText2: João"),
            QString::fromUtf8("TdfmInforma.DBTextMOTORISTA: João"), "TdfmInforma.DBTextPLACA_CAVALO: CAV0001",
            "TdfmInforma.DBTextPLACA_CARRETA: CAR0001", "TdfmInforma.DBTextPLACA_CARRETA2: CAR0002",
            "TdfmInforma.DBTextDESTINO: Porto de Santos", QString::fromUtf8("TdfmInforma.DBTextTRANSPORTE: Rodoviário"),
            "TdfmInforma.DBTextORDEM: 77", "TdfmInforma.DBTextDATA_LCTO: 02/05/2024",
            "TdfmInforma.DBTextINSTRUCAO: PRIMEIRA", "TdfmInforma.DBTextCONTRATO: CT-9",
            "TdfmInforma.DBTextOBS: primeira obs", "TdfmInforma.DBTextOBS1: segunda obs",
            "TdfmInforma.DBTextOBS2: terceira obs", "TdfmCarga.DBTextEmpresa: 12", "TdfmCarga.DBTextFilial: 3",
            "TdfmCarga.DBTextBloco: 70", "TdfmCarga.DBTextRomaneio: 456", "TdfmCarga.DBTextPlaca: ABC1234",
            QString::fromUtf8("TdfmCarga.DBTextCliente: José da Silva"),
            QString::fromUtf8("TdfmCarga.DBTextMotorista: João")));
}

} // namespace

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

} // namespace

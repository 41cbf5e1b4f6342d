// The capture form's three bale lists and unloading.
#include "embarquefixture.h"

#include "uCarga.h"

#include "toolkit/data/datagrid.h"

#include <QLabel>
#include <QPushButton>

using namespace embarquetest;

namespace {

// Each test opens the single load and reaches the capture form's lists through openSelectedLoad
// and inList.
class ListaTest : public EmbarqueTest
{
protected:
    // One open load of four bales; 1 and 3 are loaded.
    void startWithFourBales(const QStringList &loaded = { "S", "N", "S", "N" })
    {
        // Weights are written with a point. The lists show them with a comma and one decimal: 230
        // becomes "230,0" and 199.94 becomes "199,9".
        const QStringList weights = { "245.5", "230", "250.3", "199.94" };
        QList<QByteArray> notas;
        for (int i = 0; i < 4; ++i)
            notas << nota({ { "NUM_FARDO", QString::number(i + 1).rightJustified(10) }, { "EMBARCADO", loaded[i] },
                { "PESO_FARDO", weights[i] } });
        start(exchangeFile(notas));
    }

    static toolkit::data::DataGrid *grid(QDialog &list)
    {
        return list.findChild<toolkit::data::DataGrid *>("dbgCargas");
    }

    // Each cell is trimmed so the padded bale numbers compare as "1", "2" and so on.
    static QStringList shown(QDialog &list, int column)
    {
        QStringList out;
        const QAbstractItemModel *model = grid(list)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->data(model->index(row, column)).toString().trimmed();
        return out;
    }

    static toolkit::data::MemTable &carga(QDialog &capture)
    {
        // This cast only works on the capture form, a TdfmCarga; on any other dialog it yields
        // null.
        return *qobject_cast<embarque::TdfmCarga *>(&capture)->mdFardosCarga;
    }
};

struct ListCase
{
    const char *button;
    QStringList numbers;
    QStringList weights;
    bool desembarcaOnFirst;
};

TEST_F(ListaTest, EachFardosButtonListsItsBalesAndDesembarcarFollowsTheRow)
{
    startWithFourBales();
    // Embarcaveis lists all four bales, Embarcados only the loaded 1 and 3, and Disponivel only 2
    // and 4. On the first row, Desembarca is enabled exactly when that bale is loaded.
    const QList<ListCase> cases = {
        { "btnFardosEmbarcaveis", { "1", "2", "3", "4" }, { "245,5", "230,0", "250,3", "199,9" }, true },
        { "btnFardosEmbarcados", { "1", "3" }, { "245,5", "250,3" }, true },
        { "btnFardosDisponivel", { "2", "4" }, { "230,0", "199,9" }, false },
    };
    openSelectedLoad([&](QDialog &capture) {
        for (const ListCase &c : cases) {
            SCOPED_TRACE(c.button);
            inList(capture, c.button, [&](QDialog &list) {
                EXPECT_EQ(list.windowTitle(), "Lista de Fardos");
                EXPECT_EQ(list.size(), QSize(240, 267));
                EXPECT_EQ(shown(list, 0), c.numbers);
                EXPECT_EQ(shown(list, 1), c.weights);
                QPushButton *desembarca = button(list, "btnDesembarca");
                EXPECT_EQ(desembarca->isEnabled(), c.desembarcaOnFirst);
                // Moving through the rows sets the button from each.
                for (int row = c.numbers.size() - 1; row >= 0; --row) {
                    grid(list)->selectRow(row);
                    // Bales 1 and 3 are the ones startWithFourBales marks "S".
                    const bool loaded = c.numbers[row] == "1" || c.numbers[row] == "3";
                    EXPECT_EQ(desembarca->isEnabled(), loaded) << "row " << row;
                }
                // Behind the list the capture form waits.
                EXPECT_TRUE(capture.findChild<QLabel *>("pnlAguarde")->isVisible());
            });
            EXPECT_FALSE(capture.findChild<QLabel *>("pnlAguarde")->isVisible());
            // The capture table is whole again, and nothing changed.
            EXPECT_EQ(carga(capture).recordCount(), 4);
            EXPECT_TRUE(log(capture).isEmpty());
            EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "2");
        }
    });
    EXPECT_TRUE(m_boxes.shown().isEmpty());
}

TEST_F(ListaTest, UnloadingIsCarriedBackWhenTheListClosesHoweverItCloses)
{
    startWithFourBales();
    openSelectedLoad([&](QDialog &capture) {
        inList(capture, "btnFardosEmbarcados", [&](QDialog &list) {
            QPushButton *desembarca = button(list, "btnDesembarca");
            desembarca->click();
            ASSERT_EQ(m_boxes.shown().size(), 1);
            // The box shows the weight with a comma, and the text breaks with "\n\r" in that
            // order.
            EXPECT_EQ(m_boxes.shown().front().text, "O fardo nº: 1, pesando: 245,5\n\r foi desembarcado.");
            EXPECT_EQ(m_boxes.shown().front().caption, "Fardo desembarcado!!!");
            EXPECT_EQ(m_boxes.shown().front().icon, toolkit::ui::Icon::Information);
            // The row stays current and the button as it was; a second press finds "N".
            EXPECT_TRUE(desembarca->isEnabled());
            desembarca->click();
            EXPECT_EQ(m_boxes.shown().size(), 1);
            // In the Embarcados list, row 1 is bale 3.
            grid(list)->selectRow(1);
            desembarca->click();
            EXPECT_EQ(m_boxes.captions(), QStringList({ "Fardo desembarcado!!!", "Fardo desembarcado!!!" }));
            // Until the list closes only the list has changed.
            EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "2");
            list.close();
        });
        // When the list closes, each unload becomes one log line, in the order pressed. Both
        // counters then move: loaded drops to 0 and available rises to 4. The load's
        // QTDE_CARREGADOS also drops to 0.
        EXPECT_EQ(log(capture), QStringList({ "Fardo nº: 1, desembarcado", "Fardo nº: 3, desembarcado" }));
        EXPECT_EQ(counter(capture, "edFardosEmbarcados"), "0");
        EXPECT_EQ(counter(capture, "edFardosDisponiveis"), "4");
        EXPECT_EQ(load(0, "QTDE_CARREGADOS"), "0");
        // The buttons keep their state: the empty list can still be shown.
        EXPECT_TRUE(button(capture, "btnFardosEmbarcados")->isEnabled());
        inList(capture, "btnFardosEmbarcados", [&](QDialog &list) {
            EXPECT_TRUE(shown(list, 0).isEmpty());
            // The list is empty, so there is no row to unload and Desembarca stays disabled.
            EXPECT_FALSE(button(list, "btnDesembarca")->isEnabled());
        });
    });
    // Bales 1 and 3 are stored as "N" once the capture ends.
    EXPECT_EQ(bale(123, 1, "001", "1", "EMBARCADO"), "N");
    EXPECT_EQ(bale(123, 1, "001", "3", "EMBARCADO"), "N");
}

TEST_F(ListaTest, TheAvailableButtonStaysDisabledUntilAScanLoadsABale)
{
    // Every bale starts loaded, so nothing is available.
    startWithFourBales({ "S", "S", "S", "S" });
    openSelectedLoad([&](QDialog &capture) {
        EXPECT_FALSE(button(capture, "btnFardosDisponivel")->isEnabled());
        inList(capture, "btnFardosEmbarcaveis", [&](QDialog &list) {
            button(list, "btnDesembarca")->click();
            grid(list)->selectRow(1);
            button(list, "btnDesembarca")->click();
        });
        EXPECT_EQ(counter(capture, "edFardosDisponiveis"), "2");
        // Unloading through the list raises the available count to 2, but the Disponivel button
        // does not follow it.
        EXPECT_FALSE(button(capture, "btnFardosDisponivel")->isEnabled());
        // This scan loads bale 2 again. Only then is Disponivel enabled, with one bale left
        // available.
        type(capture, "99001     2X");
        EXPECT_EQ(counter(capture, "edFardosDisponiveis"), "1");
        EXPECT_TRUE(button(capture, "btnFardosDisponivel")->isEnabled());
    });
    EXPECT_EQ(bale(123, 1, "001", "1", "EMBARCADO"), "N");
    EXPECT_EQ(bale(123, 1, "001", "2", "EMBARCADO"), "S");
}

} // namespace

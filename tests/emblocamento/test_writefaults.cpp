// A capture whose file cannot be written: a full file system or a file-size
// limit, met at the first byte, in the middle or at the last block of the
// new file. The operator sees the standard error box, the file on disk stays
// as it was, nothing is left beside it, and the next capture with room
// writes the mark.
#include "blockingfixture.h"
#include "writefaults.h"

#include "uCarga.h"
#include "ui_uCarga.h"
#include "ui_uPrincipal.h"

#include "toolkit/data/memtable.h"

#include <QTest>

using blocking::Program;
using testsupport::FailAt;
using testsupport::WriteFault;
using testsupport::WriteFaultCase;

namespace {

const QString fileName = QStringLiteral("FARDOS_EMBLOCADOS.xml");
const QString M1 = EMBLOCAMENTO_ZERO_FILL ? "001" : "  1";

// One block of forty bales: three pages of file, less than a buffered
// writer keeps back before it flushes.
QByteArray exchangeFile()
{
    QList<blocking::Bale> bales;
    for (int i = 1; i <= 40; ++i) {
        blocking::Bale b;
        b.maquina = M1;
        b.seqFardos = QString::number(i);
        b.fardo = QString::number(100 + i).rightJustified(10, ' ');
        b.produtor = "PRODUTOR DO BLOCO DEZ DA SAFRA";
        b.endereco = "ESTRADA DA FAZENDA, KM 12";
        bales.append(b);
    }
    return blocking::collectorFile(bales);
}

// Opens the first block, scans bale 101 (the first of the block) and leaves by "&Retornar".
void markFirstBale(Program &p)
{
    testsupport::ModalHelper helper([](QWidget *w) {
        auto *form = qobject_cast<emblocamento::TdfmCarga *>(w);
        ASSERT_NE(form, nullptr);
        QTest::keyClicks(form->form()->edCaptura,
            "7891234500000001000101"
            "7");
        form->form()->btnRetornar->click();
    });
    p.form->form()->btnAbrirCarga->click();
    ASSERT_TRUE(helper.fired());
}

// The flag of the first bale as a fresh program reads the file.
QString firstBaleMark(const Program &p)
{
    Program reader;
    reader.writeFile(p.fileBytes());
    reader.start();
    auto *t = reader.form->mdFardos();
    t->first();
    return t->fieldByName("NUM_FARDO").asString().trimmed() + " " + t->fieldByName("EMBLOCADO_FISICO").asString();
}

// The whole scenario once the fault is in place; `freeRoom` takes it away.
void markFailsThenSucceeds(Program &p, const QByteArray &original, const std::function<void()> &freeRoom)
{
    markFirstBale(p);
    ASSERT_EQ(p.boxes.shown().size(), 1);
    const auto &box = p.boxes.shown().front();
    EXPECT_EQ(box.buttons, toolkit::ui::Buttons::OkCancel);
    EXPECT_TRUE(box.text.contains(fileName)) << box.text.toStdString();
    EXPECT_TRUE(p.fileBytes() == original) << "the file changed: " << p.fileBytes().size() << " bytes";
    EXPECT_EQ(testsupport::strayFiles(p.dir.path(), { fileName }), QStringList());

    freeRoom();
    markFirstBale(p); // already marked in the store: the alarm, and the form writes again
    EXPECT_EQ(p.boxes.shown().size(), 2);
    EXPECT_EQ(firstBaleMark(p), "101 S");
    EXPECT_EQ(testsupport::strayFiles(p.dir.path(), { fileName }), QStringList());
}

class CaptureWriteFault : public ::testing::TestWithParam<WriteFaultCase>
{
};

} // namespace

TEST_P(CaptureWriteFault, shouldShowTheBoxKeepTheFileAndWriteTheMarkOnceThereIsRoom)
{
    const WriteFaultCase c = GetParam();
    if (c.fault == WriteFault::FileSizeLimit) {
        // The limit holds for the whole process: the capture runs in a child.
        QString output;
        EXPECT_TRUE(testsupport::runTestInChild(
            "DISABLED_CaptureUnderSizeLimit.inChild", { "GIN_FAIL_AT=" + QString::number(int(c.at)) }, &output))
            << output.toStdString();
        return;
    }
    Program p;
    testsupport::SmallFileSystem fs(p.dir.path());
    if (!fs.mounted())
        GTEST_SKIP() << fs.why().toStdString();
    p.writeFile(exchangeFile());
    p.start();
    p.form->GravaXML(); // the file as this program writes it
    const QByteArray original = p.fileBytes();
    ASSERT_TRUE(fs.leaveFreePages(testsupport::freePagesFor(c.at, original.size())));
    markFailsThenSucceeds(p, original, [&] { fs.removeFiller(); });
}

INSTANTIATE_TEST_SUITE_P(EveryWay, CaptureWriteFault, ::testing::ValuesIn(testsupport::allWriteFaults()),
    [](const auto &info) { return testsupport::writeFaultName(info.param); });

// Run only as the child of the test above.
TEST(DISABLED_CaptureUnderSizeLimit, inChild)
{
    const auto at = static_cast<FailAt>(qEnvironmentVariableIntValue("GIN_FAIL_AT"));
    Program p;
    p.writeFile(exchangeFile());
    p.start();
    p.form->GravaXML();
    const QByteArray original = p.fileBytes();
    testsupport::setFileSizeLimit(testsupport::sizeLimitFor(at, original.size()));
    markFailsThenSucceeds(p, original, [] { testsupport::liftFileSizeLimit(); });
}

// A capture whose file cannot be written: a full file system or a file-size
// limit, met at the first byte, in the middle or at the last block of the
// new file. The operator sees the standard error box, the file on disk stays
// as it was, nothing is left beside it, and the next capture with room
// writes the mark.
#include "embarquefixture.h"
#include "writefaults.h"

#include "toolkit/ui/messageboxes.h"

#include <QDialog>

using testsupport::FailAt;
using testsupport::WriteFault;
using testsupport::WriteFaultCase;

namespace {

const QString fileName = QStringLiteral("FARDOS_EMBARCADOS.xml");

// One load of sixteen bales: three pages of file, less than a buffered
// writer keeps back before it flushes.
QByteArray exchangeFile()
{
    QList<QByteArray> notas;
    for (int i = 1; i <= 16; ++i)
        notas.append(embarquetest::nota({ { "SEQ_FARDOS", QString::number(i) },
            { "NUM_FARDO", QString::number(i).rightJustified(6, '0').rightJustified(10, ' ') },
            { "QTDE_INSTRUCAO", "20" } }));
    return embarquetest::exchangeFile(notas);
}

class WriteFaultTest : public embarquetest::EmbarqueTest
{
protected:
    void loadFirstBale()
    {
        selectLoad(0);
        openSelectedLoad([](QDialog &capture) { type(capture, "99001000001X"); });
    }

    // The scenario once the fault is in place; `freeRoom` takes it away.
    void markFailsThenSucceeds(const QByteArray &original, const std::function<void()> &freeRoom)
    {
        loadFirstBale();
        ASSERT_EQ(m_boxes.shown().size(), 1) << m_boxes.captions().join(" / ").toStdString();
        const auto &box = m_boxes.shown().front();
        EXPECT_EQ(box.buttons, toolkit::ui::Buttons::OkCancel);
        EXPECT_TRUE(box.text.contains(fileName)) << box.text.toStdString();
        EXPECT_TRUE(fileBytes() == original) << "the file changed: " << fileBytes().size() << " bytes";
        EXPECT_EQ(testsupport::strayFiles(m_dir.path(), { fileName }), QStringList());

        freeRoom();
        loadFirstBale(); // already loaded in the store: "Fardo já embarcado!!!", and the form writes again
        EXPECT_EQ(m_boxes.shown().size(), 2);
        EXPECT_TRUE(fileBytes().contains("EMBARCADO=\"S\"")) << fileBytes().toStdString();
        EXPECT_EQ(fileBytes().count("EMBARCADO=\"S\""), 1);
        EXPECT_EQ(testsupport::strayFiles(m_dir.path(), { fileName }), QStringList());
    }

    QByteArray startAndRewrite()
    {
        start(exchangeFile());
        form().GravaXML(); // the file as this program writes it
        return fileBytes();
    }
};

class CaptureWriteFault : public WriteFaultTest, public ::testing::WithParamInterface<WriteFaultCase>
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
            "DISABLED_UnderSizeLimit.inChild", { "GIN_FAIL_AT=" + QString::number(int(c.at)) }, &output))
            << output.toStdString();
        return;
    }
    testsupport::SmallFileSystem fs(m_dir.path());
    if (!fs.mounted())
        GTEST_SKIP() << fs.why().toStdString();
    const QByteArray original = startAndRewrite();
    ASSERT_TRUE(fs.leaveFreePages(testsupport::freePagesFor(c.at, original.size())));
    markFailsThenSucceeds(original, [&] { fs.removeFiller(); });
}

INSTANTIATE_TEST_SUITE_P(EveryWay, CaptureWriteFault, ::testing::ValuesIn(testsupport::allWriteFaults()),
    [](const auto &info) { return testsupport::writeFaultName(info.param); });

// Run only as the child of the test above.
using DISABLED_UnderSizeLimit = WriteFaultTest;
TEST_F(DISABLED_UnderSizeLimit, inChild)
{
    const auto at = static_cast<FailAt>(qEnvironmentVariableIntValue("GIN_FAIL_AT"));
    const QByteArray original = startAndRewrite();
    testsupport::setFileSizeLimit(testsupport::sizeLimitFor(at, original.size()));
    markFailsThenSucceeds(original, [] { testsupport::liftFileSizeLimit(); });
}

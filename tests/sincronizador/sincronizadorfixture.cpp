/*
 * Builds a main window over the in-memory handheld and records, at every message box the window
 * shows, how the window looked at that moment. The constructor points the application's boxes at
 * the recording ones and hooks their show callback; resetBoxes clears both the boxes and atBox and
 * then hooks the callback again. The window is made lazily by window(), and the destructor
 * destroys it before the application's boxes are set back to none.
 */
#include "sincronizadorfixture.h"

#include "toolkit/ui/application.h"
#include "toolkit/ui/busybar.h"
#include "toolkit/ui/screen.h"

#include <QDir>
#include <QFile>

namespace testsupport {

SincronizadorFixture::SincronizadorFixture()
{
    toolkit::ui::Application::instance()->setMessageBoxes(&boxes);
    recordBoxes();
}

void SincronizadorFixture::resetBoxes()
{
    boxes.reset();
    atBox.clear();
    recordBoxes();
}

void SincronizadorFixture::recordBoxes()
{
    // Each shown box appends exactly one AtBox, so atBox and boxes.shown() keep the same indices.
    boxes.onShow([this](const ShownBox &) {
        AtBox at { .log = logLines(), .cursor = toolkit::ui::screenCursor() };
        // find() goes through window(), which would create a window from inside a box callback;
        // the guard leaves busy, logShown and barActive at their defaults instead.
        if (m_window) {
            at.busy = m_window->processando();
            at.logShown = find<QWidget>("mmoLog")->isVisible();
            at.barActive = find<toolkit::ui::BusyGradientBar>("pgBar")->isActive();
        }
        atBox << at;
    });
}

SincronizadorFixture::~SincronizadorFixture()
{
    // The window is destroyed while the recording boxes are still the application's, and only then
    // are they detached.
    m_window.reset();
    toolkit::ui::Application::instance()->setMessageBoxes(nullptr);
}

void SincronizadorFixture::putExchangeFile(const QString &name) const
{
    QFile f(QDir(exchangeFolder()).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A minimal XML document with only a root element.
    f.write("<?xml version=\"1.0\"?>\r\n<ROOT/>\r\n");
}

sincronizador::TdfmPrincipal &SincronizadorFixture::window()
{
    if (!m_window) {
        m_window = std::make_unique<sincronizador::TdfmPrincipal>(programPath(), handheld);
        // FormCreate must run before the window is used, so window() runs it right after
        // constructing the window.
        m_window->FormCreate();
        // Any attempt by the window to end the program becomes a test failure.
        m_window->setTerminate([] { ADD_FAILURE() << "the program was ended"; });
        // Shown, so that what a run shows and hides can be seen.
        m_window->show();
    }
    return *m_window;
}

QStringList SincronizadorFixture::logLines()
{
    if (!m_window)
        return {};
    const QString text = find<QPlainTextEdit>("mmoLog")->toPlainText();
    // Splitting an empty text would give one empty line, so an empty log yields no lines at all.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void SincronizadorFixture::expectIdle()
{
    auto *log = find<QPlainTextEdit>("mmoLog");
    auto *bar = find<toolkit::ui::BusyGradientBar>("pgBar");
    EXPECT_FALSE(window().processando());
    EXPECT_FALSE(log->isVisible());
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_FALSE(find<QWidget>("pnBar")->isVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(bar->isActive());
    EXPECT_EQ(toolkit::ui::screenCursor(), toolkit::ui::Cursor::Default);
}

} // namespace testsupport

/*
 * Shows the progress of one block copy in a small window the user cannot close: begin() builds the
 * window with its caption, wrapped label and a 0–100 bar, centres it on the primary screen and
 * shows it; advance() turns the bytes copied so far into the bar's percentage; end() destroys the
 * window.
 */
#include "toolkit/device/progress.h"

#include "toolkit/ui/screen.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace toolkit::device {

namespace {

// The window has its close icon, but the copy runs on: it goes when the copy ends.
class Window final : public QWidget
{
public:
    Window()
        : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    {
    }

protected:
    // Ignoring the close keeps the window up until end() resets it.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

} // namespace

ProgressWindow::ProgressWindow() = default;
ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::begin(const QString &caption, const QString &label, std::int64_t totalBytes)
{
    m_total = totalBytes;
    auto window = std::make_unique<Window>();
    window->setObjectName(QStringLiteral("CopyProgressWindow"));
    window->setWindowTitle(caption);
    window->setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(window.get());
    m_label = new QLabel(label, window.get());
    m_label->setObjectName(QStringLiteral("lblCopiando"));
    // A long path wraps instead of being cut off.
    m_label->setWordWrap(true);
    m_bar = new QProgressBar(window.get());
    m_bar->setObjectName(QStringLiteral("pbCopia"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(true);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    window->setMinimumWidth(420);
    window->adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    m_window = std::move(window);
    // Lets the new window paint before the first block is copied.
    toolkit::ui::processMessages();
}

void ProgressWindow::advance(std::int64_t copiedBytes)
{
    if (m_bar) {
        // Example: 8192 of 32768 bytes gives 25; a total of zero shows 100 at once, and a count
        // above the total is held at 100.
        const int percent = m_total > 0 ? static_cast<int>(copiedBytes * 100 / m_total) : 100;
        m_bar->setValue(percent > 100 ? 100 : percent);
    }
    toolkit::ui::processMessages();
}

void ProgressWindow::end()
{
    // The window owns the label and bar, so the pointers are cleared before it goes; an advance()
    // after end() only lets events through.
    m_label = nullptr;
    m_bar = nullptr;
    m_window.reset();
}

} // namespace toolkit::device

/*
 * Animates a band that fades from the start colour to the end colour and back across a bar filled
 * with the start colour. The timer calls step, which moves m_position right and asks for a
 * repaint, and paintEvent draws the band there. Once the band's left edge reaches the right edge,
 * it comes back just outside the left edge.
 */
#include "toolkit/ui/busybar.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace toolkit::ui {

namespace {

// How far the band moves per step: a whole crossing takes some forty steps
// whatever the bar's width.
int stride(int width, int band)
{
    // Example: a 300-pixel bar and a 100-pixel band step (300 + 100) / 40 = 10 pixels. The max
    // keeps a bar narrower than 40 pixels in all moving one pixel per step.
    return std::max(1, (width + band) / 40);
}

} // namespace

BusyGradientBar::BusyGradientBar(QWidget *parent)
    : QWidget(parent)
    , m_start(Qt::white)
    , m_end(Qt::black)
    , m_position(-m_gradientWidth)
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &BusyGradientBar::step);
}

void BusyGradientBar::setStartColor(const QColor &color)
{
    m_start = color;
    update();
}

void BusyGradientBar::setEndColor(const QColor &color)
{
    m_end = color;
    update();
}

void BusyGradientBar::setGradientWidth(int width)
{
    m_gradientWidth = std::max(1, width);
    update();
}

void BusyGradientBar::setActive(bool active)
{
    if (active == isActive())
        return;
    if (active) {
        if (m_alwaysRestart)
            m_position = -m_gradientWidth;
        m_timer.start();
    } else {
        m_timer.stop();
    }
    update();
}

void BusyGradientBar::step()
{
    m_position += stride(width(), m_gradientWidth);
    if (m_position >= width())
        m_position = -m_gradientWidth;
    update();
}

void BusyGradientBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_start);
    // start → end at the band's middle → start
    QLinearGradient gradient(m_position, 0, m_position + m_gradientWidth, 0);
    gradient.setColorAt(0.0, m_start);
    gradient.setColorAt(0.5, m_end);
    gradient.setColorAt(1.0, m_start);
    painter.fillRect(QRect(m_position, 0, m_gradientWidth, height()), gradient);
}

} // namespace toolkit::ui

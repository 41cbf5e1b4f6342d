#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace toolkit::ui {

// The busy gradient bar: a band that runs from the start colour to the end
// colour and back, moving from left to right across the bar while it is active
// and coming in again from the left. Each step is taken by a timer of the GUI
// thread, so the band moves only while that thread handles events, as the
// desktop module's runs expect (they pump events only during block copies).
class BusyGradientBar final : public QWidget
{
    Q_OBJECT

public:
    explicit BusyGradientBar(QWidget *parent = nullptr);

    void setStartColor(const QColor &color);
    QColor startColor() const { return m_start; }
    void setEndColor(const QColor &color);
    QColor endColor() const { return m_end; }
    // The band's width in pixels.
    void setGradientWidth(int width);
    int gradientWidth() const { return m_gradientWidth; }
    // Milliseconds between two steps.
    void setInterval(int ms) { m_timer.setInterval(ms); }
    int interval() const { return m_timer.interval(); }
    // Activating the bar starts the band again from the left.
    void setAlwaysRestart(bool restart) { m_alwaysRestart = restart; }
    bool alwaysRestart() const { return m_alwaysRestart; }

    void setActive(bool active);
    bool isActive() const { return m_timer.isActive(); }

    // The band's left edge, in pixels from the bar's left edge (it starts
    // outside, at minus its width).
    int position() const { return m_position; }
    // One animation step.
    void step();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_start;
    QColor m_end;
    int m_gradientWidth = 100;
    int m_position;
    bool m_alwaysRestart = false;
    QTimer m_timer;
};

} // namespace toolkit::ui

// The busy gradient bar: moves only while active, in its own colours.
#include "toolkit/ui/busybar.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using toolkit::ui::BusyGradientBar;

namespace {

class BusyBarTest : public ::testing::Test
{
protected:
    // Every test leans on these numbers: a bar 200 wide and a band 100 wide, so the band starts at
    // -100 and its middle lies 50 pixels right of its position.
    BusyBarTest()
    {
        bar.resize(200, 19);
        bar.setStartColor(QColor(192, 220, 192));
        bar.setEndColor(QColor(0, 64, 0));
        bar.setGradientWidth(100);
    }

    BusyGradientBar bar;
};

TEST_F(BusyBarTest, shouldMoveOnlyWhileActive)
{
    EXPECT_FALSE(bar.isActive());
    const int start = bar.position();
    bar.setActive(true);
    EXPECT_TRUE(bar.isActive());
    // The timer's steps arrive while events are handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.position() != start; }, 5000));
    bar.setActive(false);
    EXPECT_FALSE(bar.isActive());
    const int stopped = bar.position();
    // Three timer intervals give a timer that was left running three chances to move the band, so
    // an unchanged position shows it stopped.
    QTest::qWait(3 * bar.interval());
    EXPECT_EQ(bar.position(), stopped);
}

TEST_F(BusyBarTest, shouldComeInAgainFromTheLeftAfterCrossingTheBar)
{
    EXPECT_EQ(bar.position(), -100);
    int last = bar.position();
    int steps = 0;
    // The 1000-step cap ends the loop even if the band never wraps; a position lower than the last
    // one marks the wrap.
    for (; steps < 1000; ++steps) {
        bar.step();
        if (bar.position() < last)
            break;
        // Until it wraps, the band's left edge stays inside the bar's width of 200.
        EXPECT_LT(bar.position(), bar.width());
        last = bar.position();
    }
    EXPECT_LT(steps, 1000);
    EXPECT_EQ(bar.position(), -100);
    EXPECT_GT(steps, 10) << "the band should take many steps to cross";
}

struct RestartCase
{
    bool alwaysRestart;
    bool backAtTheStart;
};

class BusyBarRestartTest : public BusyBarTest, public ::testing::WithParamInterface<RestartCase>
{
};

TEST_P(BusyBarRestartTest, shouldRestartFromTheLeftOnlyWhenAskedTo)
{
    bar.setAlwaysRestart(GetParam().alwaysRestart);
    bar.setActive(true);
    for (int i = 0; i < 5; ++i)
        bar.step();
    bar.setActive(false);
    const int moved = bar.position();
    // Five steps must have moved the band, or both parameter cases would pass without showing
    // anything.
    ASSERT_NE(moved, -100);
    bar.setActive(true);
    EXPECT_EQ(bar.position(), GetParam().backAtTheStart ? -100 : moved);
    bar.setActive(false);
}

INSTANTIATE_TEST_SUITE_P(Both, BusyBarRestartTest,
    ::testing::Values(RestartCase { true, true }, RestartCase { false, false }));

// Sum of the absolute channel differences; for the fixture's colours (192,220,192) and (0,64,0) it
// is 192 + 156 + 192 = 540, so the limits of 12 and 40 are small beside it.
int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST_F(BusyBarTest, shouldDrawTheBandInItsColours)
{
    // Stepping until the left edge is at 20 or more keeps the pixel at left - 1 inside the grabbed
    // image.
    while (bar.position() < 20)
        bar.step();
    const int left = bar.position();
    const QImage image = bar.grab().toImage();
    const int y = image.height() / 2;
    // The band's middle is the end colour; beside the band, the start colour.
    EXPECT_LE(distance(image.pixelColor(left + 50, y), bar.endColor()), 12);
    EXPECT_LE(distance(image.pixelColor(left - 1, y), bar.startColor()), 12);
    // A quarter into the band, half-way between the two.
    const QColor quarter = image.pixelColor(left + 25, y);
    // Distances to both colours within 40 of each other mean this pixel lies about half-way
    // between them.
    EXPECT_NEAR(distance(quarter, bar.startColor()), distance(quarter, bar.endColor()), 40);
}

} // namespace

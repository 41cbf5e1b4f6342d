// main() for GUI tests: one toolkit application object for the whole binary.
#include "recording.h"

#include "toolkit/ui/application.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/strings.h"

#include <gtest/gtest.h>

namespace {

// A real message box would wait for a click that never comes; a box that no
// test asked for fails that test and gives the answer that changes nothing.
class UnexpectedMessageBoxes final : public toolkit::ui::MessageBoxes
{
public:
    toolkit::ui::Answer show(
        const QString &text, const QString &caption, toolkit::ui::Icon, toolkit::ui::Buttons buttons) override
    {
        ADD_FAILURE() << "unexpected message box \"" << caption.toStdString() << "\": " << text.toStdString();
        const bool question
            = buttons == toolkit::ui::Buttons::YesNo || buttons == toolkit::ui::Buttons::YesNoDefaultNo;
        return question ? toolkit::ui::Answer::No : toolkit::ui::Answer::Ok;
    }
};

// Every test starts and ends with the same application: no box, sound player
// or translation of one test reaches the next (a double installed by a test
// is gone when the test is), no sound device is touched, and Cancel in the
// standard error box fails the test instead of ending the binary.
class ResetApplication final : public ::testing::EmptyTestEventListener
{
public:
    explicit ResetApplication(toolkit::ui::Application &app)
        : m_app(app)
    {
    }

    void OnTestStart(const ::testing::TestInfo &) override { reset(); }
    void OnTestEnd(const ::testing::TestInfo &) override { reset(); }

private:
    void reset()
    {
        m_app.setMessageBoxes(&m_boxes);
        m_sound.played.clear();
        m_app.setSoundPlayer(&m_sound);
        m_app.setTerminate([] { ADD_FAILURE() << "the standard error box ended the program"; });
        m_app.setTitle(QString());
        toolkit::ui::resetToolkitStrings();
        toolkit::ui::setScreenCursor(toolkit::ui::Cursor::Default);
    }

    toolkit::ui::Application &m_app;
    UnexpectedMessageBoxes m_boxes;
    testsupport::RecordingSoundPlayer m_sound;
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    toolkit::ui::Application app(argc, argv);
    auto *reset = new ResetApplication(app);
    ::testing::UnitTest::GetInstance()->listeners().Append(reset);
    const int result = RUN_ALL_TESTS();
    // The listener refers to app, which goes before gtest frees its listeners.
    ::testing::UnitTest::GetInstance()->listeners().Release(reset);
    delete reset;
    return result;
}

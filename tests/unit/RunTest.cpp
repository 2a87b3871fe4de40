// The run from the start-up question to the end: which answer gives which mode.
#include <gtest/gtest.h>

#include "Support.h"
#include "WindowExpectations.h"

namespace
{

using support::operator<<;

TEST(StartupQuestion, IsAskedFirstWithNoOwnerAsAYesNoQuestion)
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDNO};
    expect::CloseAtPoll(0);

    EXPECT_EQ(support::RunProgram(), 0);

    // A fatal check, because calls[0] and calls[1] are indexed right below and a shorter record
    // would be read past its end.
    ASSERT_GE(state.calls.size(), 2u);
    EXPECT_EQ(state.calls[0].name, "timeBeginPeriod") << "only the timer resolution is raised before the question";
    EXPECT_EQ(state.calls[1].name, "MessageBoxA");
    // The first argument is the null owner. MessageBoxA takes code-page bytes, so the expected
    // Russian text goes through Cp1251 before it is compared.
    EXPECT_EQ(fake::Find("MessageBoxA").args,
              fake::Args(nullptr,
                         support::Cp1251("Запустить приложение в полноэкранном режиме?"),
                         support::Cp1251("Выбор режима окна"),
                         UINT(MB_ICONQUESTION | MB_YESNO)));
    ASSERT_EQ(state.messageBoxes.size(), 1u);
    // No window was alive when the box was shown, so the question comes before any window is
    // created.
    EXPECT_EQ(state.messageBoxes[0].liveWindows, 0);
}

// One row: the value the scripted box returns and the mode it must lead to; the name becomes the
// test's suffix.
struct Answer
{
    const char* name;
    int answer;
    bool fullscreen;
};

class StartupAnswer : public testing::TestWithParam<Answer>
{
};

// Only an explicit No starts windowed; whatever else the box returns keeps fullscreen.
TEST_P(StartupAnswer, ChoosesTheMode)
{
    const Answer& answer = GetParam();
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {answer.answer};
    expect::CloseAtPoll(0);

    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);
    EXPECT_EQ(state.messageBoxes.size(), 1u) << "nothing else is asked or reported";

    // Fatal, since windows[0] is bound to a reference next.
    ASSERT_EQ(state.windows.size(), 1u);
    const fake::Window& window = state.windows[0];
    if (answer.fullscreen)
    {
        EXPECT_EQ(window.style, expect::kFullscreenStyle);
        EXPECT_EQ(window.exStyle, expect::kFullscreenExStyle);
        EXPECT_EQ(fake::Count("ChangeDisplaySettingsA"), 2) << "the mode change and its restore";
        // ShowCursor(FALSE) lowers the display counter by one, so the cursorCount of 0 expected at
        // the end also needs a matching ShowCursor(TRUE).
        EXPECT_EQ(fake::Find("ShowCursor").args, fake::Args(FALSE));
    }
    else
    {
        EXPECT_EQ(window.style, expect::kWindowedStyle);
        EXPECT_EQ(window.exStyle, expect::kWindowedExStyle);
        EXPECT_EQ(fake::Count("ChangeDisplaySettingsA"), 0);
        EXPECT_EQ(fake::Count("ShowCursor"), 0);
    }
    EXPECT_GT(fake::Count("PeekMessageA"), 0) << "the loop runs after a successful creation";
    // Both modes must end in the same state: no window, no registered class, the display mode
    // restored and the cursor counter balanced.
    EXPECT_EQ(fake::LiveWindowCount(), 0);
    EXPECT_FALSE(state.classRegistered);
    EXPECT_FALSE(state.displayChanged);
    EXPECT_EQ(state.cursorCount, 0);
}

// A Yes/No box cannot return IDOK or IDCANCEL; those rows pin down that the mode depends on IDNO
// alone. MessageBoxA returns 0 when it fails, so that row expects fullscreen too.
INSTANTIATE_TEST_SUITE_P(Answers, StartupAnswer,
                         testing::Values(Answer{"Yes", IDYES, true}, Answer{"No", IDNO, false},
                                         Answer{"Ok", IDOK, true}, Answer{"Cancel", IDCANCEL, true},
                                         Answer{"BoxFailed", 0, true}),
                         [](const testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

} // namespace

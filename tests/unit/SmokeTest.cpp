#include <gtest/gtest.h>

#include "Support.h"

TEST(Smoke, WindowedRunEndsOnClose)
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDNO};
    state.onPeek = [](int poll)
    {
        if (poll == 3)
            fake::Post(WM_CLOSE);
    };
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);
    ASSERT_EQ(state.messageBoxes.size(), 1u);
    EXPECT_EQ(state.messageBoxes[0].title, support::Cp1251("Выбор режима окна"));
    EXPECT_EQ(fake::Find("CreateWindowExA").args[2], "OpenGL: Marrowlight");
    EXPECT_EQ(fake::LiveWindowCount(), 0);
}

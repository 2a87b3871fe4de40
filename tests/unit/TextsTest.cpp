// The bytes of every text the program can show, each brought on screen the way a user would
// meet it, and compared with the Windows-1251 spelling of the Russian original.
#include <gtest/gtest.h>

#include <vector>

#include "Support.h"

namespace
{

using support::operator<<;

struct TextCase
{
    const char* name;
    std::vector<int> answers; // to the boxes, in order
    size_t boxes;             // shown in the whole run
    const char* failingCall;  // made to fail, or null
    bool switchToDirect3D;    // press F2 once the window is up
    const char* title;        // UTF-8
    const char* text;         // UTF-8, of the last box shown
};

class Texts : public testing::TestWithParam<TextCase>
{
};

TEST_P(Texts, AreWindows1251)
{
    const TextCase& text = GetParam();
    fake::State& state = fake::Get();
    state.messageBoxAnswers.assign(text.answers.begin(), text.answers.end());
    if (text.failingCall)
        fake::Fail(text.failingCall);
    bool switchToDirect3D = text.switchToDirect3D;
    state.onPeek = [switchToDirect3D](int poll)
    {
        if (poll == 0 && switchToDirect3D)
            support::PressKey(VK_F2);
        if (poll == 3)
            fake::Post(WM_CLOSE);
    };

    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached);

    ASSERT_EQ(state.messageBoxes.size(), text.boxes) << "the text is the last box the run shows";
    const fake::MessageBoxShown& box = state.messageBoxes.back();
    EXPECT_EQ(box.text, support::Cp1251(text.text));
    EXPECT_EQ(box.title, support::Cp1251(text.title));
}

const char kError[] = "Ошибка";

INSTANTIATE_TEST_SUITE_P(
    EveryText, Texts,
    testing::Values(
        TextCase{"StartupQuestion",
                 {IDNO},
                 1,
                 nullptr,
                 false,
                 "Выбор режима окна",
                 "Запустить приложение в полноэкранном режиме?"},
        TextCase{"FullscreenUnsupported",
                 {IDYES, IDYES},
                 2,
                 "ChangeDisplaySettingsA",
                 false,
                 kError,
                 "Полноэкранный режим не поддерживается вашей видеокартой. Запустить в оконном режиме?"},
        TextCase{
            "ProgramWillClose", {IDYES, IDNO}, 3, "ChangeDisplaySettingsA", false, kError, "Программа будет закрыта"},
        TextCase{"RegisterClass",
                 {IDNO},
                 2,
                 "RegisterClassExA",
                 false,
                 kError,
                 "Невозможно зарегистрировать класс окна: KestrunHostClass"},
        TextCase{"CreateWindow", {IDNO}, 2, "CreateWindowExA", false, kError, "Невозможно создать окно: Marrowlight"},
        TextCase{"GetDC", {IDNO}, 2, "GetDC", false, kError, "Невозможно создать контекст устройства!"},
        TextCase{"ChoosePixelFormat",
                 {IDNO},
                 2,
                 "ChoosePixelFormat",
                 false,
                 kError,
                 "Невозможно определить формат пикселей!"},
        TextCase{"SetPixelFormat", {IDNO}, 2, "SetPixelFormat", false, kError, "Невозможно назначить формат пикселей!"},
        TextCase{
            "CreateContext", {IDNO}, 2, "wglCreateContext", false, kError, "Невозможно создать контекст рендеринга!"},
        TextCase{
            "MakeCurrent", {IDNO}, 2, "wglMakeCurrent", false, kError, "Невозможно активировать контекст рендеринга!"},
        TextCase{"Direct3DCreate", {IDNO}, 2, "Direct3DCreate9", true, kError, "Невозможно определить COM-интерфейс!"},
        TextCase{"CreateDevice",
                 {IDNO},
                 2,
                 "IDirect3D9::CreateDevice",
                 true,
                 kError,
                 "Невозможно создать DirectX устройство!"},
        TextCase{"CreateVertexBuffer",
                 {IDNO},
                 2,
                 "IDirect3DDevice9::CreateVertexBuffer",
                 true,
                 kError,
                 "Невозможно создать буфер вершин!"},
        TextCase{"LockVertexBuffer",
                 {IDNO},
                 2,
                 "IDirect3DVertexBuffer9::Lock",
                 true,
                 kError,
                 "Невозможно скопировать в буфер вершин!"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

} // namespace

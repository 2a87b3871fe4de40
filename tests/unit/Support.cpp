#include "Support.h"

#include <iconv.h>

#include <utility>

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);

namespace support
{

std::string Cp1251(const std::string& utf8)
{
    iconv_t converter = iconv_open("CP1251", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return "<no CP1251 converter>";
    std::string in = utf8;
    std::string out(in.size() * 2 + 1, '\0');
    char* inPointer = in.data();
    char* outPointer = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    size_t converted = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<size_t>(-1))
        return "<not convertible>";
    out.resize(out.size() - outLeft);
    return out;
}

int RunProgram()
{
    return WinMain(nullptr, nullptr, nullptr, 0);
}

void PressKey(WPARAM key)
{
    fake::Post(WM_KEYDOWN, key, 1);
    fake::Post(WM_KEYUP, key, 1);
}

std::vector<std::string> MessageBoxTexts()
{
    std::vector<std::string> texts;
    for (const fake::MessageBoxShown& box : fake::Get().messageBoxes)
        texts.push_back(box.text);
    return texts;
}

PollScript::PollScript()
{
    fake::Get().onPeek = [this](int poll)
    {
        auto step = steps.find(poll);
        if (step != steps.end())
            step->second();
    };
}

void PollScript::At(int poll, std::function<void()> step)
{
    steps[poll] = std::move(step);
}

} // namespace support

#include "FakePlatform.h"

namespace fake
{

State& Get()
{
    static State state;
    return state;
}

void Fail(const std::string& call, int succeedFirst)
{
    Get().failures[call] = Failure{succeedFirst, 0};
}

bool ShouldFail(const std::string& name)
{
    auto found = Get().failures.find(name);
    if (found == Get().failures.end())
        return false;
    Failure& failure = found->second;
    return failure.seen++ >= failure.succeedFirst;
}

HWND LiveWindow()
{
    const std::vector<Window>& windows = Get().windows;
    for (auto window = windows.rbegin(); window != windows.rend(); ++window)
        if (window->alive)
            return window->hwnd;
    return nullptr;
}

const Window* FindWindow(HWND hwnd)
{
    for (const Window& window : Get().windows)
        if (window.hwnd == hwnd)
            return &window;
    return nullptr;
}

int LiveWindowCount()
{
    int live = 0;
    for (const Window& window : Get().windows)
        live += window.alive ? 1 : 0;
    return live;
}

void Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.hwnd = LiveWindow();
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    Get().messages.push_back(msg);
}

size_t Mark()
{
    return Get().calls.size();
}

std::vector<std::string> NamesSince(size_t mark)
{
    std::vector<std::string> names;
    const std::vector<Call>& calls = Get().calls;
    for (size_t i = mark; i < calls.size(); ++i)
        names.push_back(calls[i].name);
    return names;
}

std::vector<std::string> Names()
{
    return NamesSince(0);
}

int CountSince(size_t mark, const std::string& name)
{
    int count = 0;
    const std::vector<Call>& calls = Get().calls;
    for (size_t i = mark; i < calls.size(); ++i)
        count += calls[i].name == name ? 1 : 0;
    return count;
}

int Count(const std::string& name)
{
    return CountSince(0, name);
}

int Count(const std::string& name, const std::vector<std::string>& args)
{
    int count = 0;
    for (const Call& call : Get().calls)
        count += call.name == name && call.args == args ? 1 : 0;
    return count;
}

int CountPrefix(const std::string& prefix, size_t mark)
{
    int count = 0;
    const std::vector<Call>& calls = Get().calls;
    for (size_t i = mark; i < calls.size(); ++i)
        count += calls[i].name.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

int CountIf(size_t mark, const std::function<bool(const std::string& name)>& filter)
{
    int count = 0;
    const std::vector<Call>& calls = Get().calls;
    for (size_t i = mark; i < calls.size(); ++i)
        count += filter(calls[i].name) ? 1 : 0;
    return count;
}

static bool StartsWith(const std::string& name, const char* prefix)
{
    return name.rfind(prefix, 0) == 0;
}

bool IsOpenGLCall(const std::string& name)
{
    return StartsWith(name, "gl") || StartsWith(name, "wgl") || name == "SwapBuffers" || name == "ChoosePixelFormat" ||
           name == "SetPixelFormat";
}

bool IsDirect3DCall(const std::string& name)
{
    return StartsWith(name, "IDirect3D") || name == "Direct3DCreate9";
}

int IndexOf(const std::string& name, int nth)
{
    const std::vector<Call>& calls = Get().calls;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == name && nth-- == 0)
            return static_cast<int>(i);
    return -1;
}

Call Find(const std::string& name, int nth)
{
    int index = IndexOf(name, nth);
    if (index < 0)
        return Call{"<missing>", {}};
    return Get().calls[index];
}

std::string FormatText(const char* text)
{
    return text ? std::string(text) : std::string("NULL");
}

std::string FormatPointer(const void* pointer)
{
    if (!pointer)
        return "NULL";
    char buffer[32];
    std::snprintf(
        buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return buffer;
}

std::string FormatFloat(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return buffer;
}

std::string FormatDouble(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

} // namespace fake

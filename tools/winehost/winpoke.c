/* Test helper run under Wine beside the program under test: plays the other
 * program or the system that a fullscreen program meets on a desktop.  It
 * prints its findings as key=value lines and exits:
 *
 *   winpoke.exe take TITLE      shows a window of its own titled TITLE and
 *                               takes the activation; prints foreground=1
 *                               once it has it and runs until ended
 *   winpoke.exe restore TITLE [PID]
 *                               restores and activates the window TITLE as
 *                               a taskbar click does
 *   winpoke.exe resetmode       gives the display the registry mode back,
 *                               as a desktop switch does
 *   winpoke.exe state TITLE [PID]
 *                               iconic=, visible=, foreground=, rect=, pid=
 *                               of the window TITLE and mode= of the display
 *   winpoke.exe pids TITLE      pids= of the processes that have a top-level
 *                               window TITLE, front first
 *
 * With PID (a Windows process id, as pid= prints it) only that process's
 * window TITLE counts: two copies of a program share their captions.
 *   winpoke.exe post TITLE MSG WPARAM LPARAM
 *                               posts the message to the window TITLE
 *   winpoke.exe send TITLE MSG WPARAM LPARAM MS
 *                               sends it and waits at most MS milliseconds;
 *                               prints answered=, result= and ms= (the wait)
 *
 * MSG, WPARAM and LPARAM are C numbers (0x200, 61761, ...).
 *
 * Exit code 0 on success, 1 when there is no such window, 2 on bad usage,
 * 3 when the system refused the request.
 */
#include <windows.h>
#include <stdio.h>

enum { OK = 0, NO_WINDOW = 1, USAGE = 2, REFUSED = 3 };

#define TAKE_CLASS L"winpoke"
#define TAKE_CHECK_TIMER 1
#define TAKE_CHECK_MS 50
#define TAKE_WIDTH 160
#define TAKE_HEIGHT 80

static void put_display_mode(void)
{
    DEVMODEW mode;
    ZeroMemory(&mode, sizeof mode);
    mode.dmSize = sizeof mode;
    if (EnumDisplaySettingsW(NULL, ENUM_CURRENT_SETTINGS, &mode))
        printf("mode=%lux%lux%lu\n", mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel);
}

/* Reports, once, that the window has the activation. */
static LRESULT CALLBACK take_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    static BOOL reported;
    if (msg == WM_TIMER && wp == TAKE_CHECK_TIMER && !reported && GetForegroundWindow() == hwnd) {
        reported = TRUE;
        puts("foreground=1");
        fflush(stdout);
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

static int take(const WCHAR *title)
{
    WNDCLASSW wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = take_proc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = TAKE_CLASS;
    if (!RegisterClassW(&wc)) return REFUSED;
    /* In the bottom-right corner, clear of a window the program shows
     * windowed, so that its scene can still be seen. */
    int x = GetSystemMetrics(SM_CXSCREEN) - TAKE_WIDTH;
    int y = GetSystemMetrics(SM_CYSCREEN) - TAKE_HEIGHT;
    HWND hwnd = CreateWindowExW(0, TAKE_CLASS, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y,
                                TAKE_WIDTH, TAKE_HEIGHT, NULL, NULL, wc.hInstance, NULL);
    if (!hwnd) return REFUSED;
    SetForegroundWindow(hwnd);
    SetTimer(hwnd, TAKE_CHECK_TIMER, TAKE_CHECK_MS, NULL);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return OK;
}

struct search {
    const WCHAR *title;
    DWORD pid;  /* 0: any process */
    HWND found;
    int listed;
};

static BOOL CALLBACK match_window(HWND hwnd, LPARAM lp)
{
    struct search *s = (struct search *)lp;
    WCHAR text[256];
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (!GetWindowTextW(hwnd, text, sizeof text / sizeof text[0]) || lstrcmpW(text, s->title))
        return TRUE;
    if (s->listed >= 0) {
        printf("%s%lu", s->listed++ ? "," : "pids=", (unsigned long)pid);
        return TRUE;
    }
    if (s->pid && pid != s->pid) return TRUE;
    s->found = hwnd;
    return FALSE;
}

/* The top-level window TITLE (of process PID when given), front first as FindWindow. */
static HWND find_window(const WCHAR *title, const WCHAR *pid)
{
    struct search s = {title, pid ? (DWORD)wcstoul(pid, NULL, 0) : 0, NULL, -1};
    EnumWindows(match_window, (LPARAM)&s);
    return s.found;
}

static int list_pids(const WCHAR *title)
{
    struct search s = {title, 0, NULL, 0};
    EnumWindows(match_window, (LPARAM)&s);
    if (!s.listed) printf("pids=");
    printf("\n");
    return s.listed ? OK : NO_WINDOW;
}

static int restore(const WCHAR *title, const WCHAR *pid)
{
    HWND hwnd = find_window(title, pid);
    if (!hwnd) return NO_WINDOW;
    ShowWindow(hwnd, SW_RESTORE);
    BOOL activated = SetForegroundWindow(hwnd);
    printf("foreground=%d\n", activated ? 1 : 0);
    return activated ? OK : REFUSED;
}

static int reset_mode(void)
{
    LONG result = ChangeDisplaySettingsA(NULL, 0);
    printf("result=%ld\n", result);
    put_display_mode();
    return result == DISP_CHANGE_SUCCESSFUL ? OK : REFUSED;
}

static int state(const WCHAR *title, const WCHAR *pid)
{
    HWND hwnd = find_window(title, pid);
    put_display_mode();
    if (!hwnd) return NO_WINDOW;
    RECT r;
    GetWindowRect(hwnd, &r);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    printf("iconic=%d\nvisible=%d\nforeground=%d\nrect=%ld,%ld,%ld,%ld\npid=%lu\n",
           IsIconic(hwnd) ? 1 : 0, IsWindowVisible(hwnd) ? 1 : 0,
           GetForegroundWindow() == hwnd ? 1 : 0, r.left, r.top, r.right, r.bottom,
           (unsigned long)owner);
    return OK;
}

static UINT_PTR number(const WCHAR *text)
{
    return (UINT_PTR)wcstoul(text, NULL, 0);
}

static int post_message(const WCHAR *title, WCHAR **args)
{
    HWND hwnd = FindWindowW(NULL, title);
    if (!hwnd) return NO_WINDOW;
    BOOL posted = PostMessageW(hwnd, (UINT)number(args[0]), number(args[1]), (LPARAM)number(args[2]));
    printf("posted=%d\n", posted ? 1 : 0);
    return posted ? OK : REFUSED;
}

static int send_message(const WCHAR *title, WCHAR **args)
{
    HWND hwnd = FindWindowW(NULL, title);
    if (!hwnd) return NO_WINDOW;
    DWORD_PTR result = 0;
    DWORD begun = GetTickCount();
    LRESULT answered = SendMessageTimeoutW(hwnd, (UINT)number(args[0]), number(args[1]),
                                           (LPARAM)number(args[2]), SMTO_NORMAL,
                                           (UINT)number(args[3]), &result);
    printf("answered=%d\nresult=%lu\nms=%lu\n", answered ? 1 : 0, (unsigned long)result,
           GetTickCount() - begun);
    return OK;
}

int wmain(int argc, WCHAR **argv)
{
    int code = USAGE;
    if (argc == 3 && !lstrcmpW(argv[1], L"take")) code = take(argv[2]);
    else if ((argc == 3 || argc == 4) && !lstrcmpW(argv[1], L"restore"))
        code = restore(argv[2], argc == 4 ? argv[3] : NULL);
    else if (argc == 2 && !lstrcmpW(argv[1], L"resetmode")) code = reset_mode();
    else if ((argc == 3 || argc == 4) && !lstrcmpW(argv[1], L"state"))
        code = state(argv[2], argc == 4 ? argv[3] : NULL);
    else if (argc == 3 && !lstrcmpW(argv[1], L"pids")) code = list_pids(argv[2]);
    else if (argc == 6 && !lstrcmpW(argv[1], L"post")) code = post_message(argv[2], argv + 3);
    else if (argc == 7 && !lstrcmpW(argv[1], L"send")) code = send_message(argv[2], argv + 3);
    fflush(stdout);
    return code;
}

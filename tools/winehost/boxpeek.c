/* Test helper run under Wine next to the program under test: prints, as
 * UTF-8 lines, the full text and the button labels of the visible message
 * box with the given title.  Wine's +msgbox trace cuts long texts; this
 * reads the box's own controls instead.
 *
 *   boxpeek.exe TITLE   ->  text=...\n button=1:&Да\n button=...
 * Exit code 0 when found, 1 when no such box is visible, 2 on bad usage.
 */
#include <windows.h>
#include <stdio.h>

static void put(const char *key, const WCHAR *value)
{
    char buf[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, buf, sizeof buf, NULL, NULL);
    if (n <= 0) buf[0] = 0;
    /* Line breaks inside the text are written as \n, backslashes as \\. */
    printf("%s=", key);
    for (const char *p = buf; *p; ++p) {
        if (*p == '\n') fputs("\\n", stdout);
        else if (*p == '\r') fputs("\\r", stdout);
        else if (*p == '\\') fputs("\\\\", stdout);
        else putchar(*p);
    }
    putchar('\n');
}

static BOOL CALLBACK child(HWND hwnd, LPARAM unused)
{
    WCHAR cls[64], text[2048];
    (void)unused;
    GetClassNameW(hwnd, cls, 64);
    GetWindowTextW(hwnd, text, 2048);
    if (!lstrcmpiW(cls, L"Button") && IsWindowVisible(hwnd)) {
        char key[32];
        snprintf(key, sizeof key, "button%d", GetDlgCtrlID(hwnd));
        put(key, text);
    }
    return TRUE;
}

int wmain(int argc, WCHAR **argv)
{
    if (argc != 2) return 2;
    HWND box = FindWindowW(L"#32770", argv[1]);
    if (!box || !IsWindowVisible(box)) return 1;
    WCHAR text[2048];
    text[0] = 0;
    /* The message text is the static control with id 0xFFFF. */
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    put("text", text);
    EnumChildWindows(box, child, 0);
    fflush(stdout);
    return 0;
}

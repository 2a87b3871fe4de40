// The program's start-up question and nothing else: the same box (texts in Windows-1251,
// icon and buttons), for the start-up time beside the program's. Ends with exit code 0
// whatever the answer.
#include <windows.h>

// Запустить приложение в полноэкранном режиме?
static const char kQuestion[] =
    "\xC7\xE0\xEF\xF3\xF1\xF2\xE8\xF2\xFC \xEF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xE5 \xE2 "
    "\xEF\xEE\xEB\xED\xEE\xFD\xEA\xF0\xE0\xED\xED\xEE\xEC \xF0\xE5\xE6\xE8\xEC\xE5?";
// Выбор режима окна
static const char kTitle[] = "\xC2\xFB\xE1\xEE\xF0 \xF0\xE5\xE6\xE8\xEC\xE0 \xEE\xEA\xED\xE0";

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/)
{
    MessageBoxA(NULL, kQuestion, kTitle, MB_ICONQUESTION | MB_YESNO);
    return 0;
}

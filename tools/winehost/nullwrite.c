/* Test helper: a process that crashes on purpose, for the harness's crash
 * reports.
 *
 *   nullwrite.exe             prints pid= and thread= (hex Windows ids) of
 *                             the thread it is about to fault on, named
 *                             "nullwrite_fault", then writes through a null
 *                             pointer there
 *   nullwrite.exe spawn EXE   starts EXE as a child that inherits its
 *                             standard handles (so the child writes to this
 *                             process's trace, as Wine's services do to the
 *                             program's), prints child=EXIT once it ended,
 *                             and runs until ended
 *
 * Exit code 2 on bad usage, 3 when the child cannot be started.
 */
#include <windows.h>
#include <stdio.h>

enum { USAGE = 2, NO_CHILD = 3 };

#define FAULT_THREAD_NAME L"nullwrite_fault"

struct record { int first; int second; };

/* Null, but the compiler cannot know it, so that the write stays in the code. */
static volatile struct record *volatile nowhere;

typedef HRESULT (WINAPI *set_description_fn)(HANDLE, const WCHAR *);

/* The thread's name shows in the debugger's list of threads. */
static void name_this_thread(void)
{
    set_description_fn set = (set_description_fn)(void (*)(void))GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
    if (set)
        set(GetCurrentThread(), FAULT_THREAD_NAME);
}

static DWORD WINAPI fault(void *unused)
{
    (void)unused;
    name_this_thread();
    printf("pid=%08lx\nthread=%08lx\n", GetCurrentProcessId(), GetCurrentThreadId());
    fflush(stdout);
    nowhere->second = 1;  /* a write to address 4 */
    return 0;
}

static int spawn(const WCHAR *exe)
{
    STARTUPINFOW startup;
    PROCESS_INFORMATION child;
    WCHAR line[MAX_PATH + 3];
    DWORD code = 0;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (_snwprintf(line, MAX_PATH + 3, L"\"%ls\"", exe) < 0)
        return USAGE;
    line[MAX_PATH + 2] = 0;
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child))
        return NO_CHILD;
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &code);
    printf("child=%lu\n", code);
    fflush(stdout);
    for (;;)
        Sleep(INFINITE);
}

int wmain(int argc, WCHAR **argv)
{
    HANDLE thread;
    if (argc == 3 && !wcscmp(argv[1], L"spawn"))
        return spawn(argv[2]);
    if (argc != 1) {
        fputs("usage: nullwrite.exe [spawn EXE]\n", stderr);
        return USAGE;
    }
    thread = CreateThread(NULL, 0, fault, NULL, 0, NULL);
    WaitForSingleObject(thread, INFINITE);
    return 0;
}

// A console game for the runner's tests on Windows: writes its working folder into "cwd" and
// its pid into "pid" beside itself, then "ready" once it handles console close requests; on
// one it writes "saved" and exits with 0. Ends by itself after a minute.
#include <windows.h>

#include <string>

namespace {

constexpr DWORD RunForMs = 60000;

std::wstring folder;

void writeBeside(const wchar_t *name, const std::wstring &text)
{
    const std::wstring path = folder + L"\\" + name;
    const HANDLE file = CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    writeBeside(L"saved", event == CTRL_BREAK_EVENT ? L"break" : L"other");
    ExitProcess(0);
}

} // namespace

int main()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    folder.assign(path, length);
    folder.erase(folder.find_last_of(L'\\'));
    wchar_t current[MAX_PATH];
    const DWORD currentLength = GetCurrentDirectoryW(MAX_PATH, current);
    writeBeside(L"cwd", std::wstring(current, currentLength));
    writeBeside(L"pid", std::to_wstring(GetCurrentProcessId()));
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    writeBeside(L"ready", L"ready");
    Sleep(RunForMs);
    return 1;
}

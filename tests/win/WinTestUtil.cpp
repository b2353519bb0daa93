#include "tests/win/WinTestUtil.h"

#include <cstdio>
#include <stdexcept>

namespace wintest {

std::string In(const testutil::TempDir& dir, const std::string& rel) { return dir.path() + "\\" + rel; }

std::wstring W(const std::string& s) {
    auto w = platform::win32::Utf8ToWide(s);
    if (!w) throw std::runtime_error("not UTF-8");
    return *w;
}

// Wine's ntdll exports this extra function, which the one of Windows lacks.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

long RunBatch(const std::string& script, const std::string& cwd) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return -1;
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    // With /s, cmd drops the outer pair of quotes and keeps the quoted script name as it is.
    std::wstring line = L"cmd.exe /d /s /c \"\"" + W(script) + L"\"\"";
    // Input from NUL: a prompt reads end of file instead of waiting.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return -1;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const std::wstring folder = W(cwd);
    // Under Wine a start fails now and then (seen once in many runs, with
    // nothing run): tried again a few times, and said when it does not go.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(100);
        std::wstring each = line;  // the call may write into it
        started = CreateProcessW(cmd.c_str(), each.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi);
        if (!started) std::fprintf(stderr, "cmd.exe did not start (error %lu)\n", GetLastError());
    }
    CloseHandle(nul);
    if (!started) return -1;
    CloseHandle(pi.hThread);
    DWORD code = 0;
    const bool ok = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return ok ? static_cast<long>(code) : -1;
}

}  // namespace wintest

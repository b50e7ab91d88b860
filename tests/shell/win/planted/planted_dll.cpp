// A DLL planted beside the executable under the name of a system DLL: a process that loads it
// leaves a file "<its name>.loaded" in the folder BRINDLE_TEST_PLANTED_MARKERS names.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t marker[2 * MAX_PATH];
    wchar_t module[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"BRINDLE_TEST_PLANTED_MARKERS", marker, MAX_PATH);
    DWORD m = GetModuleFileNameW(self, module, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || m == 0 || m >= MAX_PATH) return TRUE;
    const wchar_t* name = module;
    for (const wchar_t* p = module; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    lstrcatW(marker, L"\\");
    lstrcatW(marker, name);
    lstrcatW(marker, L".loaded");
    HANDLE f = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    return TRUE;
}

// What the probe calls when this DLL stands in for dwmapi.dll.
extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD, LPCVOID, DWORD) {
    return E_NOTIMPL;
}

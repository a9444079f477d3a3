// Stands in for the launcher's installer: writes the command line it was
// started with, in UTF-8, to the file that WLK_INSTALLER_RECORD names, and
// exits. The file appears whole (written aside, then renamed).
#include <windows.h>

#include <string>

int main()
{
    wchar_t record[32768];
    const DWORD n = GetEnvironmentVariableW(L"WLK_INSTALLER_RECORD", record, 32768);
    if (n == 0 || n >= 32768)
        return 2;
    const std::wstring target(record, n);
    const std::wstring part = target + L".part";
    const wchar_t* line = GetCommandLineW();
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0)); // without the NUL
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || !MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 4;
    return 0;
}

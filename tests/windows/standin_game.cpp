// Stands in for the game client. Told by its environment what to do:
//   STANDIN_REPORT  file to write its program path, working folder and whole
//                   environment to, one "key=value" per line, in UTF-8
//   STANDIN_HOLD    file whose appearance it waits for before it ends
//   STANDIN_EXIT    exit code (decimal or 0x hexadecimal, up to 0xFFFFFFFF)
#include <windows.h>

#include <cwchar>
#include <fstream>
#include <string>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring variable(const wchar_t* name)
{
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return std::wstring(buffer, n);
}

void report(const std::wstring& file)
{
    std::ofstream out(file.c_str(), std::ios::binary);
    wchar_t buffer[MAX_PATH * 4];
    out << "program=" << utf8(std::wstring(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4))) << '\n';
    out << "folder=" << utf8(std::wstring(buffer, GetCurrentDirectoryW(MAX_PATH * 4, buffer))) << '\n';
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        out << utf8(entry) << '\n';
    FreeEnvironmentStringsW(block);
}

} // namespace

int main()
{
    if (const std::wstring file = variable(L"STANDIN_REPORT"); !file.empty())
        report(file);
    if (const std::wstring hold = variable(L"STANDIN_HOLD"); !hold.empty()) {
        while (GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES)
            Sleep(20);
    }
    ExitProcess(static_cast<UINT>(std::wcstoul(variable(L"STANDIN_EXIT").c_str(), nullptr, 0)));
}

// Another Windows program that has a map open for writing, for the black-box suite under Wine:
// Wine keeps share modes among its own processes only, so a Linux process writing the map would
// not be seen by them. It opens the map for writing (sharing reading, writing and deleting, as
// an editor or a download would), says "open" on standard output, waits until its standard input
// ends (the suite closes it once the tool has exited), then appends `tail` and closes the map.
//
//   hold_for_writing.exe <map> <tail>
//
// Exit status 0 when all of that was done, 2 when the map would not open, 3 when the write failed.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: hold_for_writing.exe <map> <tail>\n", stderr);
        return 125;
    }
    constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE map = ::CreateFileW(argv[1], FILE_APPEND_DATA, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (map == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_for_writing: the map would not open (error %lu)\n",
                     ::GetLastError());
        return 2;
    }
    std::fputs("open\n", stdout);
    std::fflush(stdout);
    char ignored[64];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), ignored, sizeof ignored, &got, nullptr) !=
               0 &&
           got > 0) {
    }
    // The tail is plain ASCII in the suite's cases: one byte per character.
    std::string tail;
    for (const wchar_t* c = argv[2]; *c != L'\0'; ++c) {
        tail += static_cast<char>(*c);
    }
    DWORD put = 0;
    const bool written =
        ::WriteFile(map, tail.data(), static_cast<DWORD>(tail.size()), &put, nullptr) != 0 &&
        put == tail.size();
    return ::CloseHandle(map) != 0 && written ? 0 : 3;
}

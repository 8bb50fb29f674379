// Runs one Windows command line exactly as Explorer runs a verb's registered command: handed
// whole to CreateProcessW, which takes the program from its first (quoted) word; no shell reads
// it. Passes its own standard streams on and exits with the program's exit status (125 when the
// program could not be started).
//
//   run_command_line.exe "<command line>"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: run_command_line.exe \"<command line>\"\n", stderr);
        return 125;
    }
    std::wstring command_line = argv[1];  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process) == 0) {
        std::fprintf(stderr, "run_command_line: CreateProcessW failed (error %lu)\n",
                     ::GetLastError());
        return 125;
    }
    DWORD status = 125;
    if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        ::GetExitCodeProcess(process.hProcess, &status) == 0) {
        std::fprintf(stderr, "run_command_line: lost the program (error %lu)\n", ::GetLastError());
    }
    (void)::CloseHandle(process.hThread);
    (void)::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

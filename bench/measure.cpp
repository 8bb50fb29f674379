// measure COMMAND [ARG...]
//
// Runs one command as a child process and prints one line on standard output:
//   <wall seconds> <CPU seconds> <peak resident KiB> <exit status>
// The wall time runs from just before the child is spawned to just after it is reaped; the CPU
// time (user + system) and the peak are the kernel's own accounting of the child (wait4). On a
// busy machine the CPU time is the steadier of the two. The child's standard output
// goes to /dev/null so its progress lines cannot disturb the result; its standard error is kept.
// An exit status of 128+N means the child was killed by signal N.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

double seconds_now() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for CLOCK_MONOTONIC
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

int fail(const char* what, int error) {
    std::fprintf(stderr, "measure: %s: %s\n", what, std::strerror(error));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure COMMAND [ARG...]\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        return fail("posix_spawn_file_actions_init", error);
    }
    error = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (error != 0) {
        return fail("posix_spawn_file_actions_addopen", error);
    }
    const double start = seconds_now();
    pid_t child = 0;
    error = posix_spawnp(&child, argv[1], &actions, nullptr, argv + 1, environ);
    if (error != 0) {
        return fail(argv[1], error);
    }
    int status = 0;
    rusage usage{};
    pid_t reaped = 0;
    do {
        reaped = wait4(child, &status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    const double wall = seconds_now() - start;
    if (reaped < 0) {
        return fail("wait4", errno);
    }
    (void)posix_spawn_file_actions_destroy(&actions);
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    std::printf("%.4f %.4f %ld %d\n", wall, cpu, usage.ru_maxrss, exit_status);
    return 0;
}

/* mapcomp_convert_file through the installed library: every map of cases.txt converted to a
   second name must leave the same file (or none), say the same lines and end the same way as the
   command line did (the files under expect/); then in place, cancel, a read-only output, a full
   disk and wrong calls, each leaving nothing behind but what it should.

   usage: file_test <cases folder>   (run in any folder; it works inside the cases folder) */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif
#include <mapcomp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
/* The Windows runtime has the same calls under other names, so the tests below are written once
   with the POSIX ones. */
#define chdir _chdir
#define chmod _chmod
#define READ_ONLY _S_IREAD
#define READ_WRITE (_S_IREAD | _S_IWRITE)
#else
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#define READ_ONLY 0444
#define READ_WRITE 0644
#endif

/* Counts failed checks over the whole run. A forked child gets its own copy, so what it adds never
   reaches the parent; see read_only_output. */
static int failures = 0;

/* Reports and carries on, so one run shows every failure. The message arguments are evaluated only
   when the condition is false, and the loop around the body makes the macro behave as one
   statement after an if. */
#define CHECK(condition, ...)                                               \
    do {                                                                    \
        if (!(condition)) {                                                 \
            ++failures;                                                     \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                   \
            fputc('\n', stderr);                                            \
        }                                                                   \
    } while (0)

/* After the first append `data` is never NULL and ends in a zero byte that `size` does not count,
   so it can be used as a C string. The owner frees `data`. */
typedef struct text {
    char* data;
    size_t size;
} text;

/* Also works on an empty text, since realloc of NULL allocates. Appending zero bytes is
   meaningful: it turns {NULL, 0} into an empty string. Running out of memory ends the program with
   2, apart from the 1 that failed checks give. */
static void append(text* to, const void* data, size_t size) {
    char* grown = realloc(to->data, to->size + size + 1);
    if (grown == NULL) {
        exit(2);
    }
    to->data = grown;
    memcpy(to->data + to->size, data, size);
    to->size += size;
    to->data[to->size] = '\0';
}

/* A file's bytes; `exists` says whether it could be opened. */
static text read_file(const char* name, int* exists) {
    text content = {NULL, 0};
    char buffer[65536];
    size_t got;
    FILE* file = fopen(name, "rb");
    /* Done before the open is checked, so a missing file still gives a valid empty string that
       callers can parse, compare and free. */
    append(&content, "", 0);
    if (exists != NULL) {
        *exists = file != NULL;
    }
    if (file == NULL) {
        return content;
    }
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        append(&content, buffer, got);
    }
    fclose(file);
    return content;
}

/* Both files must exist: two missing files are not the same. The sizes are compared before memcmp,
   which would otherwise read past the end of the shorter one. */
static int same_file(const char* a, const char* b) {
    int a_exists, b_exists, same;
    text x = read_file(a, &a_exists), y = read_file(b, &b_exists);
    same = a_exists && b_exists && x.size == y.size && memcmp(x.data, y.data, x.size) == 0;
    free(x.data);
    free(y.data);
    return same;
}

static int exists(const char* name) {
    FILE* file = fopen(name, "rb");
    if (file != NULL) {
        fclose(file);
    }
    return file != NULL;
}

/* Only prepares a case, so a failure ends the program instead of counting as a failed check. The
   result of fclose matters because buffered bytes may be written only then. */
static void copy_file(const char* from, const char* to) {
    text content = read_file(from, NULL);
    FILE* file = fopen(to, "wb");
    if (file == NULL || fwrite(content.data, 1, content.size, file) != content.size ||
        fclose(file) != 0) {
        fprintf(stderr, "cannot write %s\n", to);
        exit(2);
    }
    free(content.data);
}

/* What one conversion said and asked. Each line is kept twice: in `all` in the order of arrival,
   and in `out` or `err` by its stream, so that the order across both streams can be checked as
   well. */
typedef struct heard {
    text all, out, err;
    int asked, cancel_at;
} heard;

static void on_line(void* user, int is_error, const char* line) {
    heard* h = user;
    append(&h->all, line, strlen(line));
    append(is_error ? &h->err : &h->out, line, strlen(line));
}

static int on_cancelled(void* user) {
    heard* h = user;
    /* True only at the question numbered cancel_at. Counting starts at 1, so a cancel_at of 0
       never cancels; with 2 the first question is answered no and the second yes. */
    return ++h->asked == h->cancel_at;
}

/* Starts a fresh record in `h` without freeing what it held, so call forget between two
   conversions that share one. A NULL output means converting in place, and any verb other than
   "compress" decompresses. */
static mapcomp_status convert(const char* verb, const char* input, const char* output, heard* h,
                              int cancel_at) {
    mapcomp_callbacks callbacks = {NULL, NULL, on_cancelled, on_line};
    memset(h, 0, sizeof *h);
    /* Leaves all three texts as empty strings, so the checks can use strcmp or print them even
       when the library says nothing. */
    append(&h->all, "", 0);
    append(&h->out, "", 0);
    append(&h->err, "", 0);
    h->cancel_at = cancel_at;
    callbacks.user = h;
    return mapcomp_convert_file(
        strcmp(verb, "compress") == 0 ? MAPCOMP_COMPRESS : MAPCOMP_DECOMPRESS, input, output,
        &callbacks);
}

static void forget(heard* h) {
    free(h->all.data);
    free(h->out.data);
    free(h->err.data);
}

/* Compares by size and bytes, so line endings and a missing last newline count as differences. */
static int same_text(const char* file, const text* said) {
    text expected = read_file(file, NULL);
    int same = expected.size == said->size && memcmp(expected.data, said->data, said->size) == 0;
    free(expected.data);
    return same;
}

/* No temporary file of ours left in the folder. */
static int no_temporary_left(void) {
#ifdef _WIN32
    struct _finddata_t found;
    /* The search covers the current folder, and -1 is the answer when no name matches. */
    intptr_t search = _findfirst(".mapcomp-*", &found);
    if (search != -1) {
        _findclose(search);
        return 0;
    }
    return 1;
#else
    DIR* folder = opendir(".");
    struct dirent* entry;
    int clean = 1;
    while (folder != NULL && (entry = readdir(folder)) != NULL) {
        /* Nine is the length of ".mapcomp-"; whatever follows it in the name does not matter. */
        if (strncmp(entry->d_name, ".mapcomp-", 9) == 0) {
            clean = 0;
        }
    }
    if (folder != NULL) {
        closedir(folder);
    }
    return clean;
#endif
}

/* Two names, every case: what the tool left and said. */
static void compare_with_tool(const char* verb, const char* name) {
    char base[600], output[600], file[700];
    heard h;
    mapcomp_status status;
    text tool_status;
    snprintf(base, sizeof base, "expect/%s.%s", name, verb);
    snprintf(output, sizeof output, "%s.%s.library", name, verb);
    /* A file left by an earlier, broken run would otherwise look like output from a conversion
       that is expected to fail. */
    remove(output);
    status = convert(verb, name, output, &h, 0);
    snprintf(file, sizeof file, "%s.status", base);
    tool_status = read_file(file, NULL);
    /* Only success against failure is compared, because the library's status values and the tool's
       exit codes are different sets of numbers. */
    CHECK((status == MAPCOMP_OK) == (atoi(tool_status.data) == 0), "%s %s: %s, the tool exited %s",
          verb, name, mapcomp_status_name(status), tool_status.data);
    snprintf(file, sizeof file, "%s.out", base);
    /* On success the two outputs must match byte for byte; on failure neither side may have left
       one. */
    CHECK(status == MAPCOMP_OK ? same_file(output, file) : !exists(output) && !exists(file),
          "%s %s: the output differs from the tool's", verb, name);
    snprintf(file, sizeof file, "%s.stdout", base);
    CHECK(same_text(file, &h.out), "%s %s: standard output lines %s", verb, name, h.out.data);
    snprintf(file, sizeof file, "%s.stderr", base);
    CHECK(same_text(file, &h.err), "%s %s: standard error lines %s", verb, name, h.err.data);
    snprintf(file, sizeof file, "%s.all", base);
    /* Both streams can be right on their own while their lines come in the wrong sequence, so the
       merged record is compared too. */
    CHECK(same_text(file, &h.all), "%s %s: the lines' order", verb, name);
    CHECK(no_temporary_left(), "%s %s: a temporary file was left", verb, name);
    remove(output);
    forget(&h);
    free(tool_status.data);
}

static void compare_every_case(void) {
    text list = read_file("cases.txt", NULL);
    /* Each buffer is one byte longer than the width in the sscanf format below, which leaves room
       for the terminating zero. */
    char verb[64], name[256], status_name[64];
    const char* at = list.data;
    int consumed;
    /* %n stores how many characters were read and is not part of the returned count, hence 3 for
       four conversions. The third word is read only to step over it. The loop ends at the first
       entry that lacks three words, which includes the end of the text. */
    while (sscanf(at, "%63s %255s %63s%n", verb, name, status_name, &consumed) == 3) {
        compare_with_tool(verb, name);
        at += consumed;
    }
    free(list.data);
}

/* Whether `file` holds what mapcomp_convert makes of `packed` when decompressing it. */
static int restores(const char* file, const char* packed) {
    /* Decompresses in memory and compares with the file, so the file-based call is held against
       the buffer-based one. The && chain stops at a failed conversion, before `output` and `size`
       are relied on. */
    text bytes = read_file(packed, NULL), got = read_file(file, NULL);
    void* output = NULL;
    size_t size = 0;
    int same = mapcomp_convert(MAPCOMP_DECOMPRESS, bytes.data, bytes.size, packed, &output, &size,
                               NULL) == MAPCOMP_OK &&
               size == got.size && memcmp(output, got.data, size) == 0;
    mapcomp_free(output);
    free(bytes.data);
    free(got.data);
    return same;
}

/* Three runs on the same file, each starting from what the last one left: compress it, try to
   compress it again, then decompress it. The name has a space so that the messages are checked
   with one. */
static void in_place(void) {
    heard h;
    mapcomp_status status;
    struct stat before, after;
    copy_file("standard.map", "in place.map");
    /* Gives the file a known mode, whatever the umask made of the copy. */
    chmod("in place.map", READ_WRITE);
    stat("in place.map", &before);
    status = convert("compress", "in place.map", NULL, &h, 0);
    CHECK(status == MAPCOMP_OK && same_file("in place.map", "expect/standard.map.compress.out"),
          "in place: %s", mapcomp_status_name(status));
    /* The 42 characters reach up to and including the space after the arrow. The compressed size
       behind it is left out of the comparison. */
    CHECK(strncmp(h.out.data, "in place.map: Compressed 302048 bytes --> ", 42) == 0,
          "in place said %s", h.out.data);
    stat("in place.map", &after);
    /* The mode is compared because a converted map must keep the permissions of the one it takes
       the place of. */
    CHECK(before.st_mode == after.st_mode, "in place: mode %o became %o", (unsigned)before.st_mode,
          (unsigned)after.st_mode);
    forget(&h);
    status = convert("compress", "in place.map", NULL, &h, 0);
    /* The refusal must leave the file byte for byte as the first run wrote it, or the
       decompression below would start from something else. */
    CHECK(status == MAPCOMP_ALREADY_COMPRESSED &&
              strcmp(h.err.data, "in place.map appears to be compressed\n") == 0 &&
              same_file("in place.map", "expect/standard.map.compress.out"),
          "again in place: %s, %s", mapcomp_status_name(status), h.err.data);
    forget(&h);
    status = convert("decompress", "in place.map", NULL, &h, 0);
    CHECK(status == MAPCOMP_OK && restores("in place.map", "expect/standard.map.compress.out"),
          "decompressed in place: %s", mapcomp_status_name(status));
    CHECK(no_temporary_left(), "in place: a temporary file was left");
    forget(&h);
    remove("in place.map");
}

/* Stopped on its second question, in place and to a second name: nothing written, nothing left. */
static void cancel(void) {
    static const char* const verbs[] = {"compress", "decompress"};
    /* Paired with `verbs` by index: the plain map is compressed, the compressed one decompressed. */
    static const char* const maps[] = {"standard.map", "compressed.map"};
    heard h;
    int i;
    for (i = 0; i < 2; ++i) {
        mapcomp_status status;
        copy_file(maps[i], "cancelled.map");
        /* Cancelling at the second question shows that the library asks more than once, since a
           single question would let the conversion finish and fail the check. */
        status = convert(verbs[i], "cancelled.map", NULL, &h, 2);
        CHECK(status == MAPCOMP_CANCELLED && h.all.size == 0, "cancel %s in place: %s, said %s",
              verbs[i], mapcomp_status_name(status), h.all.data);
        CHECK(same_file("cancelled.map", maps[i]), "cancel %s in place changed the map", verbs[i]);
        forget(&h);
        status = convert(verbs[i], "cancelled.map", "cancelled.out", &h, 2);
        CHECK(status == MAPCOMP_CANCELLED && !exists("cancelled.out"),
              "cancel %s to a second name: %s", verbs[i], mapcomp_status_name(status));
        CHECK(no_temporary_left(), "cancel %s: a temporary file was left", verbs[i]);
        forget(&h);
        remove("cancelled.map");
    }
}

/* Uses names relative to the current folder, which needs expect/standard.map.compress.out and
   `map` in it. The read-only file starts as a copy of a known one, so any change to it shows. */
static void read_only_output_here(const char* map) {
    heard h;
    mapcomp_status status;
    copy_file("expect/standard.map.compress.out", "read-only.map");
    chmod("read-only.map", READ_ONLY);
    status = convert("decompress", map, "read-only.map", &h, 0);
    CHECK(status == MAPCOMP_CANNOT_OPEN_OUTPUT &&
              strcmp(h.err.data, "Failed to open output read-only.map for writing\n") == 0,
          "read-only output: %s, said %s", mapcomp_status_name(status), h.err.data);
    CHECK(same_file("read-only.map", "expect/standard.map.compress.out") && no_temporary_left(),
          "read-only output: changed, or a temporary file left");
    forget(&h);
    /* Windows does not delete a read-only file, so the mode is set back first. */
    chmod("read-only.map", READ_WRITE);
    remove("read-only.map");
}

/* A read-only output is refused as the tool refuses it. Root may write anything on Linux, so
   there the refusal is asked of a child running as nobody, in a folder of its own. */
static void read_only_output(void) {
#ifdef _WIN32
    read_only_output_here("compressed.map");
#else
    pid_t child;
    int status = 0;
    const int failed_before = failures; /* the child starts with the parent's count */
    if (geteuid() != 0) {
        read_only_output_here("compressed.map");
        return;
    }
    mkdir("as-nobody", 0755);
    /* The child works on its own copies inside a folder that is then given to user 65534, since
       after dropping root it must be able to create files there. */
    copy_file("compressed.map", "as-nobody/compressed.map");
    copy_file("expect/standard.map.compress.out", "as-nobody/expect-out");
    if (chown("as-nobody", 65534, 65534) != 0 || (child = fork()) < 0) {
        CHECK(0, "cannot set up the read-only case as nobody");
        return;
    }
    if (child == 0) {
        /* The order matters: the folder and the rename are done while still root, and the group is
           changed before the user, because after setuid the process may no longer change its
           group. */
        if (chdir("as-nobody") != 0 || mkdir("expect", 0755) != 0 ||
            rename("expect-out", "expect/standard.map.compress.out") != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0) {
            /* _exit skips the exit handlers and the flushing of stdio buffers inherited from the
               parent. The 3 marks a failed setup, apart from the 1 of a failed check. */
            _exit(3);
        }
        read_only_output_here("compressed.map");
        /* Compared with the count at the fork, so failures from earlier tests are not blamed on
           this one. */
        _exit(failures == failed_before ? 0 : 1);
    }
    waitpid(child, &status, 0);
    /* A child ended by a signal counts as failed too. Its own messages have already gone to
       standard error. */
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the read-only case as nobody failed");
    CHECK(system("rm -rf as-nobody") == 0, "as-nobody/ stays");
#endif
}

/* The disk fills up: a file size limit makes every write past 64 KiB fail, as a full disk does.
   The failure is the tool's, and the map and the folder are as they were. */
static void full_disk(void) {
#ifndef _WIN32
    struct rlimit before, limited;
    heard h;
    mapcomp_status status;
    copy_file("compressed.map", "full.map");
    getrlimit(RLIMIT_FSIZE, &before);
    limited = before;
    /* Only the soft limit is lowered. The hard one stays, which is what allows an unprivileged
       process to raise the limit again afterwards. */
    limited.rlim_cur = 64 << 10;
    signal(SIGXFSZ, SIG_IGN); /* the write fails with EFBIG instead of ending the test */
    setrlimit(RLIMIT_FSIZE, &limited);
    status = convert("decompress", "full.map", NULL, &h, 0);
    /* Restored before anything is checked, so that the limit covers the conversion alone and not
       the files written by later tests. */
    setrlimit(RLIMIT_FSIZE, &before);
    CHECK(status == MAPCOMP_CANNOT_WRITE_OUTPUT &&
              strcmp(h.err.data, "Failed to write to output full.map\n") == 0,
          "full disk: %s, said %s", mapcomp_status_name(status), h.err.data);
    CHECK(same_file("full.map", "compressed.map") && no_temporary_left(),
          "full disk: the map changed, or a temporary file was left");
    forget(&h);
    remove("full.map");
#endif
}

static void wrong_calls(void) {
    heard h;
    mapcomp_status status;
    /* Also passes no callbacks, so a wrong operation must be turned down without anyone to report
       to. */
    CHECK(mapcomp_convert_file((mapcomp_operation)0, "standard.map", NULL, NULL) ==
              MAPCOMP_INVALID_ARGUMENT,
          "operation 0");
    CHECK(mapcomp_convert_file(MAPCOMP_COMPRESS, NULL, "x.map", NULL) == MAPCOMP_INVALID_ARGUMENT,
          "no input");
    /* A missing file is not a wrong argument: it has a status of its own and prints the same two
       lines as the command line tool. */
    status = convert("compress", "no such.map", NULL, &h, 0);
    CHECK(status == MAPCOMP_INPUT_NOT_A_FILE &&
              strcmp(h.err.data,
                     "Can't open input no such.map\nInput does not appear to be a file?\n") == 0,
          "a missing map: %s, said %s", mapcomp_status_name(status), h.err.data);
    forget(&h);
}

int main(int argc, char** argv) {
    /* Every file name in this program is relative to the cases folder, so changing into it comes
       before all tests. Exit status 2 means the tests could not run, 1 that checks failed, 0 that
       all passed. */
    if (argc != 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: %s <cases folder>\n", argv[0]);
        return 2;
    }
    compare_every_case();
    in_place();
    cancel();
    read_only_output();
    full_disk();
    wrong_calls();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("all file checks passed");
    return 0;
}

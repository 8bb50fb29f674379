/* The library as a program gets it: built against the installed header and library only (through
   pkg-config or find_package), it converts every map in cases.txt and compares the status, the
   bytes and the lines with what the command line made of the same map (the files under expect/,
   written by run_installed.sh). Then progress, inspection and bad arguments.

   usage: library_test <cases folder> <version> */
#include <mapcomp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Raised by CHECK and read by main at the end. A failed check does not stop the run, so one run
   reports the mismatches of many maps before main turns a nonzero count into exit code 1. */
static int failures = 0;

/* The do/while (0) makes the macro a single statement, so it can stand before an else or in an
   unbraced if. At least a format string must follow the condition. The message arguments are
   evaluated only on failure, so a side effect placed there would normally be lost. */
#define CHECK(condition, ...)                                               \
    do {                                                                    \
        if (!(condition)) {                                                 \
            ++failures;                                                     \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                   \
            fputc('\n', stderr);                                            \
        }                                                                   \
    } while (0)

/* A growable buffer that starts as {NULL, 0}. Once append has run, data holds size bytes plus a
   NUL that size does not count, so the content can be printed or given to strcmp as well as
   compared as raw bytes. Whoever holds the struct frees data. */
typedef struct bytes {
    char* data;
    size_t size;
} bytes;

/* Room is made for the new bytes and the NUL: 3 bytes held plus 4 added allocates 8 and puts the
   NUL at index 7. The first call works on a NULL data because realloc then acts as malloc. The
   source must not lie inside the same buffer, since realloc may move it. Running out of memory
   ends the program with code 2, apart from the 1 that main gives for failed checks. */
static void append(bytes* to, const void* data, size_t size) {
    char* grown = realloc(to->data, to->size + size + 1);
    if (grown == NULL) {
        fputs("out of memory in the test\n", stderr);
        exit(2);
    }
    to->data = grown;
    memcpy(to->data + to->size, data, size);
    to->size += size;
    to->data[to->size] = '\0';
}

/* Reads in binary mode, so newlines and NUL bytes arrive unchanged on every platform. A file that
   cannot be opened ends the program with code 2: the test data is incomplete and comparing would
   mean nothing. The caller frees the returned data. */
static bytes read_file(const char* path) {
    bytes content = {NULL, 0};
    FILE* file = fopen(path, "rb");
    char buffer[65536];
    size_t got;
    if (file == NULL) {
        fprintf(stderr, "cannot open %s\n", path);
        exit(2);
    }
    /* Adding nothing still allocates the terminator, so an empty file comes back as "" with size 0
       and not as NULL. The later strcmp, atoi and %s uses rely on that. */
    append(&content, "", 0);
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        append(&content, buffer, got);
    }
    fclose(file);
    return content;
}

/* Sizes are compared first, so memcmp reads no further than either buffer. It is skipped for size
   0, where data may be a null pointer. */
static int same(const bytes* a, const void* data, size_t size) {
    return a->size == size && (size == 0 || memcmp(a->data, data, size) == 0);
}

/* What the callbacks heard. */
typedef struct heard {
    /* The same text kept twice: all holds the lines in order of arrival, out and err hold them by
       stream. Together they catch both a line sent to the wrong stream and lines in the wrong
       order across the two. */
    bytes all, out, err;
    int lines, unterminated;
    unsigned progress_calls;
    uint64_t last_done, total;
    /* Once set, these two stay set for the whole conversion, so a single bad progress call in the
       middle is still visible at the end. */
    int went_back, total_changed;
} heard;

/* The user pointer is the heard that listen put into the callbacks. The text is copied at once, so
   nothing here depends on how long the library keeps it. */
static void on_line(void* user, int is_error, const char* text) {
    heard* h = user;
    size_t length = strlen(text);
    append(&h->all, text, length);
    append(is_error ? &h->err : &h->out, text, length);
    h->lines++;
    /* One line per call: one newline, at the end. */
    if (length == 0 || text[length - 1] != '\n' || strchr(text, '\n') != text + length - 1) {
        h->unterminated++;
    }
}

static void on_progress(void* user, uint64_t done, uint64_t total) {
    heard* h = user;
    /* The first call has nothing to be compared with. Repeating the same value is accepted; only a
       smaller one counts as going back. */
    if (h->progress_calls > 0 && (done < h->last_done)) {
        h->went_back = 1;
    }
    if (h->progress_calls > 0 && total != h->total) {
        h->total_changed = 1;
    }
    h->progress_calls++;
    h->last_done = done;
    h->total = total;
}

/* Fills the callbacks and returns the heap record they point to through user. The record must live
   until the conversion has returned, and then goes to forget, which frees its three buffers and
   the record itself. */
static heard* listen(mapcomp_callbacks* callbacks) {
    heard* h = calloc(1, sizeof *h);
    if (h == NULL) {
        exit(2);
    }
    /* Without these, a conversion that says nothing would leave NULL buffers, and the failure
       messages print them with %s. */
    append(&h->all, "", 0);
    append(&h->out, "", 0);
    append(&h->err, "", 0);
    /* Members not set below stay null, cancelled among them, so these conversions run without
       anybody being asked to stop them. */
    memset(callbacks, 0, sizeof *callbacks);
    callbacks->user = h;
    callbacks->line = on_line;
    callbacks->progress = on_progress;
    return h;
}

static void forget(heard* h) {
    free(h->all.data);
    free(h->out.data);
    free(h->err.data);
    free(h);
}

/* Joins the folder, a slash and the three pieces with nothing between them. The result is a static
   buffer that the next call overwrites, so use it before calling again; the callers here hand it
   straight to read_file. */
static char* path(const char* folder, const char* a, const char* b, const char* c) {
    static char buffer[4096];
    snprintf(buffer, sizeof buffer, "%s/%s%s%s", folder, a, b, c);
    return buffer;
}

/* Any word other than "compress" means decompress. That is enough because make_cases.cpp writes
   just those two verbs. */
static mapcomp_operation operation_named(const char* verb) {
    return strcmp(verb, "compress") == 0 ? MAPCOMP_COMPRESS : MAPCOMP_DECOMPRESS;
}

/* One map: the same verdict, bytes, lines and streams as the command line. */
static void compare_with_tool(const char* folder, const char* verb, const char* name,
                              const char* status_name) {
    char expect_base[1024];
    bytes map = read_file(path(folder, name, "", ""));
    bytes tool_status, tool_out, tool_stdout, tool_stderr, tool_all;
    mapcomp_callbacks callbacks;
    heard* h = listen(&callbacks);
    /* Output and size start with values that are neither NULL nor 0. A refusal has to clear them
       itself; starting from NULL and 0, the check for a leftover output would pass even if the
       library never touched them. */
    void* output = (void*)1;
    size_t output_size = 1;
    mapcomp_status status;
    uint64_t body;

    /* For lua.map and compress this gives "expect/lua.map.compress", to which .status, .stdout,
       .stderr, .all and .out are added. The verb is part of the name because one map can appear
       with both verbs, as short.map does. */
    snprintf(expect_base, sizeof expect_base, "expect/%s.%s", name, verb);
    tool_status = read_file(path(folder, expect_base, ".status", ""));
    tool_stdout = read_file(path(folder, expect_base, ".stdout", ""));
    tool_stderr = read_file(path(folder, expect_base, ".stderr", ""));
    tool_all = read_file(path(folder, expect_base, ".all", ""));

    status = mapcomp_convert(operation_named(verb), map.data, map.size, name, &output, &output_size,
                             &callbacks);
    CHECK(strcmp(mapcomp_status_name(status), status_name) == 0, "%s %s: status %s, expected %s",
          verb, name, mapcomp_status_name(status), status_name);
    /* The .status file holds the tool's exit code as text. Only success against failure is
       compared here; which refusal it was is settled by the status name taken from cases.txt. */
    CHECK((status == MAPCOMP_OK) == (atoi(tool_status.data) == 0),
          "%s %s: status %d, the tool exited %s", verb, name, status, tool_status.data);
    CHECK(same(&tool_all, h->all.data, h->all.size), "%s %s: lines\n%s\nthe tool's\n%s", verb, name,
          h->all.data, tool_all.data);
    CHECK(same(&tool_stdout, h->out.data, h->out.size), "%s %s: standard output lines", verb, name);
    CHECK(same(&tool_stderr, h->err.data, h->err.size), "%s %s: standard error lines", verb, name);
    CHECK(h->unterminated == 0, "%s %s: a line call without exactly one newline at its end", verb,
          name);
    if (status == MAPCOMP_OK) {
        /* Read just for a successful conversion, since read_file ends the whole program when a
           file is missing. It is freed in this same branch because tool_out is not set on the
           other one. */
        tool_out = read_file(path(folder, expect_base, ".out", ""));
        CHECK(output != NULL && same(&tool_out, output, output_size),
              "%s %s: %zu bytes, the tool wrote %zu", verb, name, output_size, tool_out.size);
        /* The body read when compressing, the body restored when decompressing. */
        body = operation_named(verb) == MAPCOMP_COMPRESS ? map.size - 2048 : output_size - 2048;
        /* The 2048 header bytes do not count as progress: a plain map of 302048 bytes has a body
           of 300000. The last call must report exactly that figure both as done and as total, so
           stopping short and overshooting both fail. */
        CHECK(h->progress_calls > 0 && h->last_done == body && h->total == body,
              "%s %s: progress ended at %llu of %llu, the body is %llu", verb, name,
              (unsigned long long)h->last_done, (unsigned long long)h->total,
              (unsigned long long)body);
        CHECK(!h->went_back && !h->total_changed, "%s %s: progress went back or changed total",
              verb, name);
        free(tool_out.data);
    } else {
        CHECK(output == NULL && output_size == 0, "%s %s: an output left after a refusal", verb,
              name);
    }
    /* The output belongs to the library's allocator, so it goes back through mapcomp_free and not
       free. After a refusal it should be NULL, which bad_arguments also passes. */
    mapcomp_free(output);
    forget(h);
    free(map.data);
    free(tool_status.data);
    free(tool_stdout.data);
    free(tool_stderr.data);
    free(tool_all.data);
}

static void compare_every_case(const char* folder) {
    bytes list = read_file(path(folder, "cases.txt", "", ""));
    char verb[64], name[256], status_name[64];
    const char* at = list.data;
    int consumed, count = 0;
    /* Each width is one less than its array, leaving room for the NUL. %n stores the characters
       used but is not counted in the result, so a full line gives 3. "compress lua.map ok"
       consumes 19, leaving at on the newline, which the next %63s skips as white space. At the end
       of the text sscanf returns EOF and the loop stops. */
    while (sscanf(at, "%63s %255s %63s%n", verb, name, status_name, &consumed) == 3) {
        compare_with_tool(folder, verb, name, status_name);
        at += consumed;
        count++;
    }
    /* An empty or badly cut list would otherwise pass without comparing anything. make_cases.cpp
       writes 23 lines, so a few can go before this limit needs changing. */
    CHECK(count >= 20, "only %d cases read from cases.txt", count);
    free(list.data);
}

/* Inspects a map, or its first size_cut bytes; a cut of 0, or one not below the file's size, means
   the whole file. The layout, version, compressed and lua expectations are looked at only when the
   status is MAPCOMP_OK, so calls that expect a refusal pass zeros for them. */
static void inspects(const char* folder, const char* name, size_t size_cut, mapcomp_status want,
                     int layout, uint32_t version, int compressed, int lua) {
    bytes map = read_file(path(folder, name, "", ""));
    mapcomp_info info;
    size_t size = size_cut != 0 && size_cut < map.size ? size_cut : map.size;
    mapcomp_status status = mapcomp_inspect(map.data, size, &info);
    CHECK(status == want, "inspect %s: %s", name, mapcomp_status_name(status));
    if (status == MAPCOMP_OK) {
        CHECK(info.layout == layout && info.cache_version == version &&
                  info.compressed == compressed && info.lua_scripts == lua,
              "inspect %s: layout %d version %u compressed %d lua %d", name, info.layout,
              (unsigned)info.cache_version, info.compressed, info.lua_scripts);
    }
    free(map.data);
}

static void inspection(const char* folder) {
    bytes compressed = read_file(path(folder, "compressed.map", "", ""));
    /* This is the file the command line made from compressed.map, so the expect folder must be
       filled before the test runs. Its length is the independent figure that uncompressed_size is
       held against below. */
    bytes restored = read_file(path(folder, "expect/compressed.map.decompress.out", "", ""));
    mapcomp_info info;
    inspects(folder, "standard.map", 0, MAPCOMP_OK, MAPCOMP_LAYOUT_STANDARD, 7, 0, 0);
    /* The first 2048 bytes are enough for an inspection, which lets a caller read just the header.
       The 2047-byte call further down fixes the other side of that limit. */
    inspects(folder, "standard.map", 2048, MAPCOMP_OK, MAPCOMP_LAYOUT_STANDARD, 7, 0, 0);
    inspects(folder, "demo.map", 2048, MAPCOMP_OK, MAPCOMP_LAYOUT_DEMO, 6, 0, 0);
    inspects(folder, "lua.map", 0, MAPCOMP_OK, MAPCOMP_LAYOUT_STANDARD, 7, 0, 1);
    inspects(folder, "compressed.map", 2048, MAPCOMP_OK, MAPCOMP_LAYOUT_STANDARD, 609, 1, 0);
    inspects(folder, "compressed_demo.map", 0, MAPCOMP_OK, MAPCOMP_LAYOUT_DEMO, 6, 1, 0);
    inspects(folder, "standard.map", 2047, MAPCOMP_NOT_A_CACHE_FILE, 0, 0, 0, 0);
    inspects(folder, "garbage.map", 0, MAPCOMP_INVALID_HEADER, 0, 0, 0, 0);
    inspects(folder, "xbox.map", 0, MAPCOMP_XBOX_MAP, 0, 0, 0, 0);
    inspects(folder, "demo7.map", 0, MAPCOMP_DEMO_WRONG_VERSION, 0, 0, 0, 0);
    inspects(folder, "unknown_marked.map", 0, MAPCOMP_UNKNOWN_VERSION, 0, 0, 0, 0);
    /* cache_version is reported as plain 609, while version_field keeps the upper half as well:
       609 is 0x261, so the whole field is 0x861A0261. */
    CHECK(mapcomp_inspect(compressed.data, compressed.size, &info) == MAPCOMP_OK &&
              info.uncompressed_size == restored.size && info.version_field == (609u | 0x861A0000u),
          "inspect compressed.map: size %llu, field %x", (unsigned long long)info.uncompressed_size,
          (unsigned)info.version_field);
    free(compressed.data);
    free(restored.data);
}

/* Collects the text of both streams in one buffer; user must point to a bytes and not to a heard. */
static void line_into(void* user, int is_error, const char* text) {
    (void)is_error;
    append(user, text, strlen(text));
}

/* Wrong calls are answered, never crashed on; a map too short is a map, not a wrong call. */
static void bad_arguments(void) {
    /* The initializer fills the rest of the array with zeros, so all 16 bytes passed below can be
       read. */
    const char map[16] = "daeh";
    void* output = NULL;
    size_t size = 0;
    mapcomp_info info;
    bytes said = {NULL, 0};
    mapcomp_callbacks callbacks;
    int status;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.user = &said;
    callbacks.line = line_into;
    CHECK(mapcomp_convert((mapcomp_operation)0, map, 16, "a", &output, &size, NULL) ==
              MAPCOMP_INVALID_ARGUMENT,
          "operation 0");
    CHECK(mapcomp_convert((mapcomp_operation)3, map, 16, "a", &output, &size, NULL) ==
              MAPCOMP_INVALID_ARGUMENT,
          "operation 3");
    /* A NULL map is a wrong call only together with a size. NULL with size 0 stands for an empty
       input and gets an answer about the map instead: MAPCOMP_NOT_A_CACHE_FILE from inspect and
       MAPCOMP_CANNOT_READ_INPUT from convert, both checked below. */
    CHECK(mapcomp_convert(MAPCOMP_COMPRESS, NULL, 16, "a", &output, &size, NULL) ==
              MAPCOMP_INVALID_ARGUMENT,
          "no map with a size");
    CHECK(mapcomp_convert(MAPCOMP_COMPRESS, map, 16, NULL, &output, &size, NULL) ==
              MAPCOMP_INVALID_ARGUMENT,
          "no name");
    CHECK(mapcomp_convert(MAPCOMP_COMPRESS, map, 16, "a", NULL, &size, NULL) ==
              MAPCOMP_INVALID_ARGUMENT,
          "no output");
    CHECK(mapcomp_convert(MAPCOMP_COMPRESS, map, 16, "a", &output, NULL, NULL) ==
              MAPCOMP_INVALID_ARGUMENT,
          "no output size");
    CHECK(mapcomp_inspect(map, 16, NULL) == MAPCOMP_INVALID_ARGUMENT, "inspect without info");
    CHECK(mapcomp_inspect(NULL, 16, &info) == MAPCOMP_INVALID_ARGUMENT, "inspect without map");
    CHECK(mapcomp_inspect(NULL, 0, &info) == MAPCOMP_NOT_A_CACHE_FILE, "inspect of nothing");

    /* Makes said an empty string first, so that strcmp has something to read even if the
       conversion says nothing. */
    append(&said, "", 0);
    status = mapcomp_convert(MAPCOMP_DECOMPRESS, map, 16, "tiny.map", &output, &size, &callbacks);
    CHECK(status == MAPCOMP_NOT_A_CACHE_FILE &&
              strcmp(said.data, "tiny.map is not a cache file\n") == 0,
          "16 bytes: %s, said %s", mapcomp_status_name(status), said.data);
    /* Setting the size to 0 keeps the allocation but lets the next line overwrite from the start.
       If no line came, the old text about tiny.map would still be there and the comparison below
       would fail, as it should. */
    said.size = 0;
    status = mapcomp_convert(MAPCOMP_COMPRESS, NULL, 0, "none.map", &output, &size, &callbacks);
    CHECK(status == MAPCOMP_CANNOT_READ_INPUT && strcmp(said.data, "Can't read none.map\n") == 0,
          "no bytes: %s, said %s", mapcomp_status_name(status), said.data);
    /* Passing NULL for the callbacks is allowed: the verdict is the same as for tiny.map, with
       nobody to tell. */
    status = mapcomp_convert(MAPCOMP_COMPRESS, map, 16, "quiet.map", &output, &size, NULL);
    CHECK(status == MAPCOMP_NOT_A_CACHE_FILE, "without callbacks: %s", mapcomp_status_name(status));
    free(said.data);
    mapcomp_free(NULL);
}

typedef struct stop_seen {
    int asked, lines;
} stop_seen;

/* Answers 0, 0, then 1, and goes on answering 1. The counter keeps rising after that, which shows
   whether the library asks again once it has been told to stop. */
static int stop_at_third_ask(void* user) {
    stop_seen* seen = user;
    return ++seen->asked >= 3;
}

static void line_counted(void* user, int is_error, const char* text) {
    stop_seen* seen = user;
    (void)is_error;
    (void)text;
    ++seen->lines;
}

/* A cancelled conversion says nothing and gives nothing; a cancel never said changes nothing. */
static void cancel(const char* folder) {
    /* The position picks the operation in the loop: 0 compresses the plain map, 1 decompresses the
       packed one, so both directions are cancelled. */
    static const char* const maps[] = {"standard.map", "compressed.map"};
    stop_seen seen;
    mapcomp_callbacks callbacks;
    int i;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.user = &seen;
    callbacks.cancelled = stop_at_third_ask;
    callbacks.line = line_counted;
    for (i = 0; i < 2; ++i) {
        bytes map = read_file(path(folder, maps[i], "", ""));
        void* output = (void*)1;
        size_t size = 1;
        mapcomp_status status;
        /* The callbacks share one seen for both maps, and it has no initial value, so it must be
           reset before each conversion. */
        seen.asked = seen.lines = 0;
        status = mapcomp_convert(i == 0 ? MAPCOMP_COMPRESS : MAPCOMP_DECOMPRESS, map.data, map.size,
                                 maps[i], &output, &size, &callbacks);
        CHECK(status == MAPCOMP_CANCELLED && output == NULL && size == 0 && seen.lines == 0,
              "cancelling %s: %s, %d lines", maps[i], mapcomp_status_name(status), seen.lines);
        /* Exactly three: fewer means the conversion finished or gave up without asking often
           enough, more means it carried on after the yes. The maps must therefore be large enough
           for three questions in either direction. */
        CHECK(seen.asked == 3, "cancelling %s: asked %d times", maps[i], seen.asked);
        free(map.data);
    }
}

/* The position in the table is the status number, so the order matters as much as the words. A new
   status needs its name here at the matching place, or the checks after the loop fail. */
static void names(const char* version) {
    static const char* const expected[] = {"ok",
                                           "not_a_cache_file",
                                           "invalid_header",
                                           "xbox_map",
                                           "version6_not_demo",
                                           "mcc_cea_map",
                                           "demo_wrong_version",
                                           "unknown_version",
                                           "already_compressed",
                                           "not_compressed",
                                           "invalid_uncompressed_size",
                                           "no_memory",
                                           "could_not_compress",
                                           "could_not_decompress",
                                           "cannot_open_input",
                                           "input_not_a_file",
                                           "input_size_unknown",
                                           "input_too_large",
                                           "cannot_read_input",
                                           "cannot_open_output",
                                           "cannot_write_output",
                                           "map_in_use",
                                           "cancelled",
                                           "invalid_argument"};
    int status;
    for (status = 0; status < (int)(sizeof expected / sizeof expected[0]); ++status) {
        CHECK(strcmp(mapcomp_status_name(status), expected[status]) == 0, "status %d is %s", status,
              mapcomp_status_name(status));
    }
    /* The loop leaves status at the table's length, 24, so MAPCOMP_INVALID_ARGUMENT must be 23 and
       the last entry. That same 24 serves below as the first number without a name. */
    CHECK(status == MAPCOMP_INVALID_ARGUMENT + 1 && MAPCOMP_CANCELLED == 22 &&
              MAPCOMP_MAP_IN_USE == 21,
          "the numbers moved");
    CHECK(strcmp(mapcomp_status_name(-1), "unknown_status") == 0, "-1");
    CHECK(strcmp(mapcomp_status_name(status), "unknown_status") == 0, "one past the last");
    CHECK(strcmp(mapcomp_version(), version) == 0, "version %s, expected %s", mapcomp_version(),
          version);
}

/* Exit code 0 means that every check passed, 1 that some failed, and 2 that the test could not
   run: wrong arguments, a file that cannot be opened or no memory. */
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <cases folder> <version>\n", argv[0]);
        return 2;
    }
    compare_every_case(argv[1]);
    inspection(argv[1]);
    bad_arguments();
    cancel(argv[1]);
    names(argv[2]);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("all checks passed");
    return 0;
}

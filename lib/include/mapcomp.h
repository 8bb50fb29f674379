/* libmapcomp: compressing and decompressing game map cache files from another program, with the
   same bytes, lines and safety as the mapcomp command line. Plain C99; usable from C++.

   Every function may be called from any thread, and conversions on different threads run
   side by side: the library keeps no state between calls. It installs no signal handler.
   The whole interface is described in doc/LIBRARY.md. */
#ifndef MAPCOMP_H
#define MAPCOMP_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(MAPCOMP_STATIC)
#if defined(MAPCOMP_BUILDING)
#define MAPCOMP_API __declspec(dllexport)
#else
#define MAPCOMP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define MAPCOMP_API __attribute__((visibility("default")))
#else
#define MAPCOMP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum mapcomp_operation { MAPCOMP_COMPRESS = 1, MAPCOMP_DECOMPRESS = 2 } mapcomp_operation;

/* What a call ended with. The numbers never change; new ones are only ever added. */
typedef int mapcomp_status; /* 0 is success */
#define MAPCOMP_OK 0
/* The map's refusals, each with the command line's own line. */
#define MAPCOMP_NOT_A_CACHE_FILE 1 /* shorter than the 2048-byte header */
#define MAPCOMP_INVALID_HEADER 2   /* neither header layout's magic numbers */
#define MAPCOMP_XBOX_MAP 3         /* unsupported versions, one each */
#define MAPCOMP_VERSION6_NOT_DEMO 4
#define MAPCOMP_MCC_CEA_MAP 5
#define MAPCOMP_DEMO_WRONG_VERSION 6
#define MAPCOMP_UNKNOWN_VERSION 7
#define MAPCOMP_ALREADY_COMPRESSED 8 /* compress asked of a compressed map */
#define MAPCOMP_NOT_COMPRESSED 9     /* decompress asked of an uncompressed map */
#define MAPCOMP_INVALID_UNCOMPRESSED_SIZE 10
#define MAPCOMP_NO_MEMORY 11
#define MAPCOMP_COULD_NOT_COMPRESS 12
#define MAPCOMP_COULD_NOT_DECOMPRESS 13
/* Taking the input in. */
#define MAPCOMP_CANNOT_OPEN_INPUT 14 /* a regular file that would not open */
#define MAPCOMP_INPUT_NOT_A_FILE 15  /* missing, a directory, a device, a FIFO */
#define MAPCOMP_INPUT_SIZE_UNKNOWN 16
#define MAPCOMP_INPUT_TOO_LARGE 17   /* over 2147483647 bytes */
#define MAPCOMP_CANNOT_READ_INPUT 18 /* empty, or not every byte could be read */
/* Writing the output (mapcomp_convert_file). */
#define MAPCOMP_CANNOT_OPEN_OUTPUT 19
#define MAPCOMP_CANNOT_WRITE_OUTPUT 20
#define MAPCOMP_MAP_IN_USE 21 /* another program was writing the map */
/* The library's own. */
#define MAPCOMP_CANCELLED 22        /* the cancelled callback asked to stop */
#define MAPCOMP_INVALID_ARGUMENT 23 /* a NULL pointer, an unknown operation */

/* The status's name without the prefix, in lower case: "not_a_cache_file" for
   MAPCOMP_NOT_A_CACHE_FILE, "ok" for MAPCOMP_OK, "unknown_status" for a number not listed here.
   Never NULL; the text is static. */
MAPCOMP_API const char* mapcomp_status_name(mapcomp_status status);

/* The program's version, e.g. "1.0.4". */
MAPCOMP_API const char* mapcomp_version(void);

typedef struct mapcomp_callbacks {
    void* user; /* handed back to every callback */
    /* Each may be NULL; all are called on the calling thread, before the call returns. */
    /* How much of the map's body is done: rising, a few hundred times per map at most, and
       done == total at the end of a conversion that succeeds. */
    void (*progress)(void* user, uint64_t done, uint64_t total);
    /* Asked before every block of the map (many times a second); nonzero stops the conversion
       soon, also in the middle of a compression, with MAPCOMP_CANCELLED: no output, no file,
       no line. Once it has said nonzero it is not asked again. */
    int (*cancelled)(void* user);
    /* Each line the command line would print for this map, with the name in it, newline
       included; is_error is nonzero for a line the command line prints on standard error. */
    void (*line)(void* user, int is_error, const char* text);
} mapcomp_callbacks;

/* Converts a whole map in memory. On success *output (freed with mapcomp_free) holds exactly the
   bytes the command line writes for it, and *output_size their number; on any other status
   *output is NULL and *output_size 0. `name` is the name used in the lines. */
MAPCOMP_API mapcomp_status mapcomp_convert(mapcomp_operation operation, const void* map,
                                           size_t size, const char* name, void** output,
                                           size_t* output_size, const mapcomp_callbacks* callbacks);

/* Frees an output of mapcomp_convert; NULL is allowed. */
MAPCOMP_API void mapcomp_free(void* output);

/* Converts a file as `mapcomp <verb> input [output]` does, with every safety the command line
   has: the output is written to a temporary file beside it and renamed over it only once
   complete and on disk, the new frame is read back first, the old file's permissions are kept,
   nothing is left behind on failure or cancel, and a device is written directly. `output` NULL
   means in place. Names are UTF-8 on every system; the lines show them as given.
   The library installs no signal handler: if the process is killed while this runs, a temporary
   file named .mapcomp-XXXXXX (.mapcomp-<hex>.tmp on Windows) may be left beside the output;
   the output itself is never half-written. Such files may be deleted whenever no conversion is
   running. */
MAPCOMP_API mapcomp_status mapcomp_convert_file(mapcomp_operation operation, const char* input,
                                                const char* output,
                                                const mapcomp_callbacks* callbacks);

#define MAPCOMP_LAYOUT_STANDARD 1
#define MAPCOMP_LAYOUT_DEMO 2

typedef struct mapcomp_info {
    int layout;                 /* MAPCOMP_LAYOUT_STANDARD or MAPCOMP_LAYOUT_DEMO */
    uint32_t cache_version;     /* the version as the messages show it: 7, 609 or 6 */
    int compressed;             /* nonzero when the header says compressed */
    uint64_t uncompressed_size; /* as recorded in the header, header included */
    int lua_scripts;            /* nonzero when the tool would warn about embedded scripts */
    uint32_t version_field;     /* the whole 32-bit version field, compressed marker included */
} mapcomp_info;

/* Reads the header of a map (at least its first 2048 bytes) without converting anything.
   Returns MAPCOMP_OK and fills *info, or the status the command line would refuse the map with
   whatever the verb (too short, not a cache file, an unsupported version). A compressed map is
   not a refusal here. */
MAPCOMP_API mapcomp_status mapcomp_inspect(const void* map, size_t size, mapcomp_info* info);

#ifdef __cplusplus
}
#endif

#endif

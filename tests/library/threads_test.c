/* Conversions from four threads at once, each with its own maps, callbacks and cancel: every
   result must be what the same conversion gives alone. Run under ThreadSanitizer by
   .ci/sanitizers.sh, where any race inside the library fails it.

   usage: threads_test */
#include <mapcomp.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* main sets up jobs 0, 1 and 3 by number, so this cannot go below 4. */
#define THREADS 4
#define ROUNDS 3

/* A standard-layout map, version 7, with a body of words that depends on `seed`. */
static unsigned char* make_map(size_t body_size, unsigned seed, size_t* size) {
    static const char* const words[] = {"map ", "cache ", "level ", "door ", "wall ", "light "};
    unsigned char* map = calloc(1, 2048 + body_size);
    size_t at = 2048;
    unsigned state = seed;
    if (map == NULL) {
        exit(2);
    }
    *size = 2048 + body_size;
    memcpy(map, "daeh", 4);
    map[4] = 7;
    /* The size of the whole map, header included, goes in lowest byte first: a body of 160 KiB
       gives 165888, or 0x28800, stored as 00 88 02 00. */
    map[8] = (unsigned char)(*size & 0xFF);
    map[9] = (unsigned char)(*size >> 8 & 0xFF);
    map[10] = (unsigned char)(*size >> 16 & 0xFF);
    map[11] = (unsigned char)(*size >> 24 & 0xFF);
    memcpy(map + 0x7FC, "toof", 4);
    while (at < *size) {
        const char* word;
        size_t length;
        state = state * 1664525u + 1013904223u;
        /* The lowest bits of such a generator repeat after a few steps, so the word is picked from
           the bits above the lowest eight. */
        word = words[(state >> 8) % 6];
        length = strlen(word);
        /* The last word is cut to the room left, so the body ends exactly at *size. */
        if (length > *size - at) {
            length = *size - at;
        }
        memcpy(map + at, word, length);
        at += length;
    }
    return map;
}

/* While the threads run, a job is written only through run and the callbacks that get it as user.
   Maps and expected bytes are shared, as jobs 0 and 1 share maps[1] and alone[1], and are only
   read. */
typedef struct job {
    const unsigned char* map;
    size_t size;
    const void* expected; /* what the conversion gives alone */
    size_t expected_size;
    mapcomp_operation operation;
    int cancel_at; /* 0: never */
    int asked;
    uint64_t last_done;
    int lines;
    int failures;
} job;

/* The count goes up before it is compared, so cancel_at 0 never matches; with cancel_at 2 the
   first ask answers 0 and the second 1. */
static int asked(void* user) {
    job* j = user;
    return ++j->asked == j->cancel_at;
}

static void progress(void* user, uint64_t done, uint64_t total) {
    job* j = user;
    (void)total;
    j->last_done = done;
}

static void line(void* user, int is_error, const char* text) {
    job* j = user;
    (void)is_error;
    (void)text;
    j->lines++;
}

static void* run(void* user) {
    job* j = user;
    int round;
    for (round = 0; round < ROUNDS; ++round) {
        mapcomp_callbacks callbacks = {NULL, progress, asked, line};
        void* output = NULL;
        size_t size = 0;
        mapcomp_status status;
        callbacks.user = j;
        /* Each round counts its asks anew: left at 2 by the first round, the count would go on to
           3 and never meet cancel_at again. */
        j->asked = 0;
        status = mapcomp_convert(j->operation, j->map, j->size, "thread.map", &output, &size,
                                 &callbacks);
        /* The size is compared before the bytes, so memcmp runs only on a successful output as
           long as the expected one. */
        if (j->cancel_at != 0 ? status != MAPCOMP_CANCELLED
                              : (status != MAPCOMP_OK || size != j->expected_size ||
                                 memcmp(output, j->expected, size) != 0)) {
            fprintf(stderr, "round %d: %s, %zu bytes\n", round, mapcomp_status_name(status), size);
            j->failures++;
        }
        mapcomp_free(output);
    }
    return NULL;
}

int main(void) {
    unsigned char* maps[THREADS];
    void* alone[THREADS];
    size_t sizes[THREADS], alone_sizes[THREADS];
    void* packed = NULL;
    size_t packed_size = 0;
    job jobs[THREADS];
    pthread_t threads[THREADS];
    int i, failures = 0;

    for (i = 0; i < THREADS; ++i) {
        maps[i] = make_map((size_t)(160 + 32 * i) << 10, (unsigned)i + 1, &sizes[i]);
        if (mapcomp_convert(MAPCOMP_COMPRESS, maps[i], sizes[i], "alone.map", &alone[i],
                            &alone_sizes[i], NULL) != MAPCOMP_OK) {
            fprintf(stderr, "map %d does not compress alone\n", i);
            return 1;
        }
    }
    /* Thread 0 decompresses what thread 1's map compresses to; thread 3 is cancelled. */
    packed = alone[1];
    packed_size = alone_sizes[1];
    for (i = 0; i < THREADS; ++i) {
        memset(&jobs[i], 0, sizeof jobs[i]);
        jobs[i].operation = MAPCOMP_COMPRESS;
        jobs[i].map = maps[i];
        jobs[i].size = sizes[i];
        jobs[i].expected = alone[i];
        jobs[i].expected_size = alone_sizes[i];
    }
    jobs[0].operation = MAPCOMP_DECOMPRESS;
    jobs[0].map = packed;
    jobs[0].size = packed_size;
    /* The round trip must give back maps[1] to the byte, its header included. */
    jobs[0].expected = maps[1];
    jobs[0].expected_size = sizes[1];
    jobs[3].cancel_at = 2;

    for (i = 0; i < THREADS; ++i) {
        if (pthread_create(&threads[i], NULL, run, &jobs[i]) != 0) {
            fprintf(stderr, "no thread %d\n", i);
            return 2;
        }
    }
    for (i = 0; i < THREADS; ++i) {
        pthread_join(threads[i], NULL);
        failures += jobs[i].failures;
        /* lines is not reset between rounds, so one line a round adds up to ROUNDS. The cancelled
           job is left out of this count. */
        if (jobs[i].cancel_at == 0 && jobs[i].lines != ROUNDS) {
            fprintf(stderr, "thread %d heard %d lines, not one a round\n", i, jobs[i].lines);
            failures++;
        }
    }
    for (i = 0; i < THREADS; ++i) {
        /* Every thread has been joined by now, so none still reads these. packed is alone[1] under
           another name and gets no free of its own. */
        mapcomp_free(alone[i]);
        free(maps[i]);
    }
    if (failures != 0) {
        fprintf(stderr, "%d conversions differed\n", failures);
        return 1;
    }
    puts("four threads agree with one");
    return 0;
}

/* Loads the library a wheel carries, as the Python package's ctypes does (by its path, at run
   time), and converts one map with it: the check of the wheels no Python here can run, the
   aarch64 one under qemu-aarch64 and the Windows one under Wine.

   usage: wheel_library LIBRARY compress|decompress INPUT OUTPUT
   Writes the converted map to OUTPUT and each line to standard output or error, as the command
   line would; exits 0 when the conversion succeeded, 1 when it was refused, 2 when the library
   could not be used. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mapcomp.h"

#ifdef _WIN32
#include <windows.h>
typedef HMODULE Library;
static Library open_library(const char* path) { return LoadLibraryA(path); }
static void* find(Library library, const char* name) {
    return (void*)GetProcAddress(library, name);
}
#else
#include <dlfcn.h>
typedef void* Library;
static Library open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find(Library library, const char* name) { return dlsym(library, name); }
#endif

typedef mapcomp_status (*Convert)(mapcomp_operation, const void*, size_t, const char*, void**,
                                  size_t*, const mapcomp_callbacks*);
typedef void (*Free)(void*);
typedef const char* (*StatusName)(mapcomp_status);

static void print_line(void* user, int is_error, const char* text) {
    (void)user;
    fputs(text, is_error ? stderr : stdout);
}

static unsigned char* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0) {
        return NULL;
    }
    const long length = ftell(file);
    unsigned char* bytes = malloc(length > 0 ? (size_t)length : 1);
    rewind(file);
    if (length < 0 || bytes == NULL || fread(bytes, 1, (size_t)length, file) != (size_t)length) {
        fclose(file);
        free(bytes);
        return NULL;
    }
    fclose(file);
    *size = (size_t)length;
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s LIBRARY compress|decompress INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    Library library = open_library(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    Convert convert = (Convert)find(library, "mapcomp_convert");
    Free release = (Free)find(library, "mapcomp_free");
    StatusName status_name = (StatusName)find(library, "mapcomp_status_name");
    if (convert == NULL || release == NULL || status_name == NULL) {
        fprintf(stderr, "%s lacks the interface\n", argv[1]);
        return 2;
    }
    size_t size = 0;
    unsigned char* map = read_file(argv[3], &size);
    if (map == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[3]);
        return 2;
    }
    const mapcomp_operation operation =
        strcmp(argv[2], "compress") == 0 ? MAPCOMP_COMPRESS : MAPCOMP_DECOMPRESS;
    const mapcomp_callbacks callbacks = {NULL, NULL, NULL, print_line};
    void* output = NULL;
    size_t output_size = 0;
    const mapcomp_status status =
        convert(operation, map, size, argv[3], &output, &output_size, &callbacks);
    free(map);
    if (status != MAPCOMP_OK) {
        fprintf(stderr, "status %s\n", status_name(status));
        return 1;
    }
    FILE* out = fopen(argv[4], "wb");
    const int written = out != NULL && fwrite(output, 1, output_size, out) == output_size;
    release(output);
    if (out == NULL || fclose(out) != 0 || !written) {
        fprintf(stderr, "cannot write %s\n", argv[4]);
        return 2;
    }
    return 0;
}

/* convert_map: converts a map file as `mapcomp` does, through libmapcomp: the same bytes, the
   same lines, the same safety (nothing is replaced unless the new map is complete and good).
   Build: cc convert_map.c $(pkg-config --cflags --libs mapcomp) -o convert_map
   Use:   ./convert_map compress level1.map [level1.packed.map] */
#include <mapcomp.h>
#include <stdio.h>
#include <string.h>

static void print_line(void* user, int is_error, const char* text) {
    (void)user;
    fputs(text, is_error ? stderr : stdout); /* each line ends in its newline */
}

int main(int argc, char** argv) {
    mapcomp_callbacks callbacks = {NULL, NULL, NULL, print_line};
    mapcomp_operation operation;
    mapcomp_status status;
    if (argc < 3 || argc > 4 ||
        (strcmp(argv[1], "compress") != 0 && strcmp(argv[1], "decompress") != 0)) {
        fprintf(stderr, "usage: convert_map compress|decompress <map> [<output>]\n");
        return 2;
    }
    operation = strcmp(argv[1], "compress") == 0 ? MAPCOMP_COMPRESS : MAPCOMP_DECOMPRESS;
    /* No output name: the map is replaced, as `mapcomp compress level1.map` replaces it. */
    status = mapcomp_convert_file(operation, argv[2], argc == 4 ? argv[3] : NULL, &callbacks);
    /* On failure the line saying why has been printed; mapcomp_status_name(status) names it. */
    return status == MAPCOMP_OK ? 0 : 1;
}

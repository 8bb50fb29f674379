/*
 * Runs run_mapcomp inside guarded_entry, with argv copied into strings and no crowded pattern.
 */
#include "tool/run.h"

int main(int argc, char** argv) {
    return mapcomp::guarded_entry([&] {
        return mapcomp::run_mapcomp({{argv, argv + argc}, std::nullopt});
    });
}

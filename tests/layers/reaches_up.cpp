// Compiled as part of a lower layer with an include from a layer above it; the build must fail
// to find that include (see CMakeLists.txt beside this file).
#include MAPCOMP_FORBIDDEN_INCLUDE

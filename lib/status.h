#pragma once

// The library's status numbers for the typed outcomes every front end words, and their names.

#include "core/map_check.h"
#include "core/read_rules.h"
#include "mapcomp.h"
#include "messages/outcomes.h"

namespace mapcomp {

mapcomp_status status_for(const Refusal& refusal);
mapcomp_status status_for(ReadFailure failure);
mapcomp_status status_for(WriteFailure failure);

// "not_a_cache_file" for MAPCOMP_NOT_A_CACHE_FILE; "unknown_status" for a number not defined.
const char* status_name(mapcomp_status status);

}  // namespace mapcomp

// Modes whose labelling is not in this build yet say so instead of pretending to run.
#include <cstdio>

#include "base/fatal.h"
#include "driver/driver.h"

void run_mode2(const settings&) { fatal("main", "mode 2", "not available in this build"); }

void run_mode1_stream(const settings&, const bytevolume&)
{
    std::printf("\nslice-streaming labelling: not available in this build\n\n");
}

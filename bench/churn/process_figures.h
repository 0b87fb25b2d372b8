// What this process holds right now, read from /proc/self: resident memory, open descriptors and
// threads.
#pragma once

#include <cstddef>

namespace velanti::bench {

struct ProcessFigures {
    double rssMb = 0;
    int descriptors = 0;
    int threads = 0;
};

ProcessFigures ReadProcessFigures();

} // namespace velanti::bench

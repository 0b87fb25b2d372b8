// Common base of the two handle kinds, so one release call frees either.
#pragma once

#include "mediarecast.h"

struct RecastConverter {
    virtual ~RecastConverter() = default;
};

#pragma once

#include <span>

#include "decode/sample.h"
#include "output/control_log.h"
#include "output/rom_image.h"

namespace i2cdec::testing {

// The decoder written the plain way, one sample at a time, step by step as
// the tool's rules read.  The fast walk must match it event for event.
bool referenceWalk(std::span<const SampleWord> samples, ControlLog& log,
                   RomImage& image);

}  // namespace i2cdec::testing

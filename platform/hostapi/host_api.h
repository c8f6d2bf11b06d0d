#pragma once
// The host's effect interface as one include: records, smart render, suites.
#include "platform/hostapi/effect_suites.h"
#include "platform/hostapi/effect_types.h"
#include "platform/hostapi/smart_render.h"

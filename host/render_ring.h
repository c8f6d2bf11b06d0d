#pragma once
// Frame-ring bookkeeping shared by the render paths. A ring's slots 0..2r
// hold the frames at offsets -r..+r from the current time (slot r the current
// frame), slot 2r + 1 the frame after the window.
#include <cstdint>

class Image;
class SequenceRuntimeState;
struct FilterSettings;
struct SequenceData;

// The temporal radius of a render: the settings' radius (1..5) with the
// temporal filter on, else 0.
int64_t renderRadius(const FilterSettings& settings);

// The block's clip settings as the clip is filtered with them: upgraded to
// the current version and checked as records from outside are (values
// brought into their controls' ranges, the radius within what the rings
// hold; damaged values at their factory values). Damage is logged once per
// state for each stored record; the block keeps its bytes. The caller holds
// the state's lock.
void takeClipSettings(SequenceRuntimeState& state, const SequenceData& block, FilterSettings& target);

// Refreshes the state's settings from the block's clip settings (takeClipSettings).
void refreshStateSettings(SequenceRuntimeState& state, const SequenceData& block);

// The gamma value of the state's conversions: the profile's gamma mode when
// it is ready, else 0.
int32_t renderGammaValue(const SequenceRuntimeState& state);

// Ring 1 (index 1) for lower-field renders, else ring 0.
int ringIndexForField(int32_t field);

// Compares the ring's last render with this one (consecutive: last time is
// time - step and the radius is unchanged), then records this one.
bool recordRender(SequenceRuntimeState& state, int ring, int64_t time, int64_t step, int64_t radius);

// Forgets the ring's last render, so that the next one fetches every frame
// again (a render that ended early left slots it never fetched).
void forgetRender(SequenceRuntimeState& state, int ring);

// Shifts slots 0..2r+1 left by one; the old slot 0 goes to slot 2r+1 and is
// marked stale until the look-ahead frame is converted into it, so that a
// look-ahead that never arrives is not taken for a neighbour later.
// Nothing moves for r = 0.
void rotateRing(Image** ring, int64_t radius);

// A slot can stand for a neighbour of current without a new fetch.
bool slotUsable(const Image& slot, const Image& current);

#pragma once
// Operations on a noise profile's equalizer: its 27 fine-tune level records
// with their undo snapshot, snapshot flag and merge mode.
struct NoiseProfile;

// Every level record to value 1.0, five band factors 1.0, no measurement and
// no marks; the snapshot flag cleared. The snapshot and the merge mode stay.
void resetNoiseEqualizer(NoiseProfile* profile);

#pragma once
// Releases the graphics-processor contexts the device layer keeps parked,
// when a GPU manager exists (after the editor's modal loop ends).
void releaseParkedGpuContexts();

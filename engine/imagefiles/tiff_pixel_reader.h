#pragma once
// The TIFF pixel reader's sample conversion (ImageIO::readTiff is the reader
// itself).

// A linear floating-point TIFF sample on the engine's float scale (0 to 255,
// gamma-encoded): 255 v^0.45454544 for v > 0, -255 (-v)^0.45454544 for v of
// 0 or below (so 0 gives negative zero). Not clamped: 2.0 gives about 349.
float floatSampleToEngineScale(float v);

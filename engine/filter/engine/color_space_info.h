#pragma once
// Display facts of the colour spaces: names, channel names and channel
// colours (words with red in the low byte, 0x00BBGGRR), and which channels
// are luminance-like.
#include <cstdint>

#include "engine/filter/engine/color_space.h"

struct ColorSpaceChannelInfo {
  char longName[10];
  char shortName[5];
  uint32_t color;
};

struct ColorSpaceInfo {
  char name[30];
  ColorSpaceChannelInfo channels[3];
};

inline constexpr ColorSpaceInfo colorSpaceInfo[kColorSpaceCount] = {
    {"RGB", {{"Red", "R", 0x0000FFu}, {"Green", "G", 0x00FF00u}, {"Blue", "B", 0xFF0000u}}},
    {"YCrCb", {{"Luminance", "Y", 0xFFFFFFu}, {"Cr", "Cr", 0x8080FFu}, {"Cb", "Cb", 0xFF8080u}}},
    {"YCrCb Symmetric", {{"Luminance", "Y", 0xFFFFFFu}, {"Cr", "Cr", 0x8080FFu}, {"Cb", "Cb", 0xFF8080u}}},
};

// 1 for a luminance-like channel, 0 for a chroma channel.
inline constexpr uint8_t lumaLikeChannels[kColorSpaceCount][3] = {{1, 1, 1}, {1, 0, 0}, {1, 0, 0}};

#pragma once
// Test helpers shared by the profile and preset tests.
#include <vector>

#include "engine/profiles/filter_settings.h"

namespace profilestest {

// The record's bytes as stored.
inline std::vector<unsigned char> bytesOf(const FilterSettings& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(&s);
  return std::vector<unsigned char>(p, p + sizeof s);
}

}  // namespace profilestest

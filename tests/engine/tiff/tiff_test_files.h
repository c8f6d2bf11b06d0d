#pragma once
// Test helpers: files in the test temporary folder, written and read whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace tifftest {

// <temporary folder><owner>_<process id>_<name>: apart per test file and process.
inline std::string tempPath(const char* owner, const char* name) {
  return ::testing::TempDir() + owner + "_" + std::to_string(::getpid()) + "_" + name;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The file's bytes; none when it cannot be opened.
inline std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

}  // namespace tifftest

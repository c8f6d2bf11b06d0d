#pragma once
// Messages shown when loading or saving a filter preset or a device noise
// profile fails: the file's path (when there is one), then the sentence for
// the operation's result code. Code 0 and codes without a sentence add
// nothing, so they give an empty message for an empty path.
#include <cstdint>
#include <string>

std::string presetSaveErrorText(const std::string& path, int32_t code);
std::string presetLoadErrorText(const std::string& path, int32_t code);
std::string profileSaveErrorText(const std::string& path, int32_t code);
std::string profileLoadErrorText(const std::string& path, int32_t code);

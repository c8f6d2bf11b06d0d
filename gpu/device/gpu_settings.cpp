/*
 * Keeps the settings in force and converts the per-device switches and memory percentages to and
 * from one line of text, such as "A=1,80;B=0,50". Entries are looked up by device name, not by
 * position, so they still fit when the devices come in another order. Writing and reading both go
 * through escapedName and must keep using the same escaping.
 */
#include "gpu/device/gpu_settings.h"

#include <charconv>

// Constant-initialised with the defaults, so it is valid before any initialiser runs.
constinit GPUSettings currentGPUSettings{};

// The native device numbers come from detection and are carried over; the rest, the device count
// included, returns to its default.
void GPUSettings::setDefaults(GPUSettings& settings) {
  uint8_t numbers[16];
  for (int i = 0; i < 16; ++i) numbers[i] = settings.deviceNumbers[i];
  settings = GPUSettings{};
  for (int i = 0; i < 16; ++i) settings.deviceNumbers[i] = numbers[i];
}

std::vector<std::string>& detectedDeviceNames() {
  static std::vector<std::string> names;
  return names;
}

namespace {

constexpr int kMaxSettingsDevices = 16;

int usableDevices(const GPUSettings& settings) {
  return settings.deviceCount < kMaxSettingsDevices ? settings.deviceCount : kMaxSettingsDevices;
}

// A name "A;B" becomes "A\;B". An index without a name gives an empty text, so its entry starts at
// the "=".
std::string escapedName(const std::vector<std::string>& names, int index) {
  std::string escaped;
  if (index >= static_cast<int>(names.size())) return escaped;
  for (char c : names[static_cast<size_t>(index)]) {
    if (c == ';' || c == '=' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Position of key in text where its leading ";" is a real separator, not an
// escaped one inside another device's name; npos when there is none.
size_t findEntry(const std::string& text, const std::string& key) {
  size_t pos = text.find(key);
  while (pos != std::string::npos) {
    // An even run of backslashes consists of escaped pairs, so the ";" after it is real: a name
    // ending in one backslash is written with two. An odd run means the ";" itself is escaped.
    size_t backslashes = 0;
    while (backslashes < pos && text[pos - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return pos;
    pos = text.find(key, pos + 1);
  }
  return pos;
}

}  // namespace

bool GPUSettings::equals(const GPUSettings& a, const GPUSettings& b) {
  if (a.enabled != b.enabled || a.deviceCount != b.deviceCount || a.useOnlyGPU != b.useOnlyGPU ||
      a.enabledDeviceCount != b.enabledDeviceCount || a.workersPerDevice != b.workersPerDevice ||
      a.trimMemoryOnRelease != b.trimMemoryOnRelease)
    return false;
  // Entries past the device count are ignored, and the native device numbers are not compared.
  for (int i = 0; i < usableDevices(a); ++i)
    if (a.deviceEnabled[i] != b.deviceEnabled[i] || a.memoryPercent[i] != b.memoryPercent[i]) return false;
  return true;
}

std::string settingsToString(const GPUSettings& settings, const std::vector<std::string>& deviceNames) {
  std::string text;
  for (int i = 0; i < usableDevices(settings); ++i) {
    if (i > 0) text.push_back(';');
    text += escapedName(deviceNames, i);
    text.push_back('=');
    text.push_back(settings.deviceEnabled[i] ? '1' : '0');
    text.push_back(',');
    text += std::to_string(settings.memoryPercent[i]);
  }
  return text;
}

void settingsFromString(const std::string& text, GPUSettings& settings, const int64_t* defaultPercent,
                        const std::vector<std::string>& deviceNames) {
  // The added separators let the first entry match a key that starts with ";" and guarantee that
  // the search for an entry's end finds one.
  const std::string entries = ";" + text + ";";
  int enabled = 0;
  for (int i = 0; i < usableDevices(settings); ++i) {
    // A device without an entry in the text ends up disabled with its default percentage.
    settings.deviceEnabled[i] = 0;
    settings.memoryPercent[i] = defaultPercent[i];
    std::string key = ";";
    key += escapedName(deviceNames, i);
    key += '=';
    const size_t pos = findEntry(entries, key);
    if (pos == std::string::npos) continue;
    const size_t flag = pos + key.size();
    if (entries[flag] == '1') settings.deviceEnabled[i] = 1;
    const size_t start = flag + 2;  // past the flag and its ","
    // In a cut-off last entry such as "A=1" the start lies at or past the end of the text, and the
    // default percentage stays.
    if (start < entries.size()) {
      const size_t end = entries.find(';', start);
      const char* first = entries.data() + start;
      const char* last = entries.data() + end;
      int64_t percent = 0;
      if (last > first) {
        auto [stop, error] = std::from_chars(first, last, percent);
        // The whole field must be a number from 5 to 100; "80x", "4" or "101" keep the default.
        if (error == std::errc() && stop == last && percent >= 5 && percent <= 100)
          settings.memoryPercent[i] = percent;
      }
    }
    if (settings.deviceEnabled[i]) ++enabled;
  }
  settings.enabledDeviceCount = static_cast<uint8_t>(enabled);
}

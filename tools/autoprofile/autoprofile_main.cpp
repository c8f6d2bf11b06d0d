// autoprofile: finds a uniform area of a frame, builds a noise profile from
// it, tunes the profile on the whole frame and writes it as a device noise
// profile file (dnp). The editing window's automatic profiling, without the
// window: the main job uses it to give the effect a default profile.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/filter/engine/channel_params.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/uniform_area_search.h"
#include "engine/imagefiles/image_io.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "tools/hostsim/frame_diagnosis.h"

namespace {

const char* const kUsage =
    "usage: autoprofile [--device NAME] [--with-sample] FRAME OUTPUT.dnp\n"
    "\n"
    "Builds a device noise profile from one frame (TIFF or JPEG): searches the\n"
    "frame for an area that shows only noise, measures the noise there, tunes\n"
    "the profile's levels on the whole frame and saves it. A float frame's\n"
    "samples are taken as they stand (1.0 full scale), as the stand-in host gives them.\n"
    "\n"
    "  --device NAME   device name stored in the profile (default: derived\n"
    "                  from the frame)\n"
    "  --with-sample   keep the packed sample of the profiled area in the file\n"
    "  --help          this text\n"
    "\n"
    "Exit status: 0 profile written; 1 bad arguments (also an output that is the\n"
    "frame itself); 2 frame not readable;\n"
    "3 no usable uniform area; 4 building failed (also out of memory at any step; an\n"
    "existing OUTPUT is then kept); 5 the file could not be written;\n"
    "6 the frame is under the smallest size the filters work on (48x48).\n";

const char* searchResultText(int32_t code) {
  switch (code) {
    case uarFound: return "uniform area found";
    case uarNoArea: return "no area found (frame too small or nothing measurable)";
    case uarSmallArea: return "uniform area found, but smaller than 128 on a side";
    case uarNotUniform: return "the best area is not uniform";
    case uarClipped: return "uniform area found, but clipped";
    case uarCancelled: return "cancelled";
    default: return "unknown result";
  }
}

// Out of memory at any step ends the build with status 4 and says so; the
// profile file is replaced only once a new one is written whole, so an
// existing one stays as it was. The engine's allocator alerts and retries
// first; with nobody to answer its alert it gives up.
int outOfMemory(const char* step, const std::string& detail = {}) {
  std::fflush(stdout);
  std::fprintf(stderr, "autoprofile: building the profile failed: out of memory (%s%s%s)\n", step,
               detail.empty() ? "" : ": ", detail.c_str());
  return 4;
}

// The same file under two names, links followed (both must exist).
bool sameFile(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// 0 when a file can be written at path, else why not (an errno value): the
// path is a folder, or its folder is missing, no folder or not writable.
int unwritableReason(const char* path) {
  struct stat st {};
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  const std::string p = path;
  const size_t slash = p.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  if (stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (access(folder.c_str(), W_OK) != 0) return errno;
  return 0;
}

int buildAndSave(const char* framePath, const char* outputPath, const std::string& device, bool withSample,
                 const char** step);

}  // namespace

int main(int argc, char** argv) {
  // Each line goes out as it is made, into a pipe or a log as well.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string device;
  bool withSample = false;
  const char* framePath = nullptr;
  const char* outputPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--device") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "autoprofile: --device needs a name\n\n%s", kUsage);
        return 1;
      }
      device = argv[++i];
    } else if (std::strcmp(argv[i], "--with-sample") == 0) {
      withSample = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "autoprofile: unknown option %s\n\n%s", argv[i], kUsage);
      return 1;
    } else if (!framePath) {
      framePath = argv[i];
    } else if (!outputPath) {
      outputPath = argv[i];
    } else {
      std::fprintf(stderr, "autoprofile: too many arguments\n\n%s", kUsage);
      return 1;
    }
  }
  if (!framePath || !outputPath) {
    std::fputs(kUsage, stderr);
    return 1;
  }

  // Saving over the frame would replace the user's picture with the profile.
  if (sameFile(framePath, outputPath)) {
    std::fprintf(stderr, "autoprofile: the output \"%s\" is the frame \"%s\" itself\n", outputPath, framePath);
    return 1;
  }

  const char* step = "reading the frame";
  try {
    return buildAndSave(framePath, outputPath, device, withSample, &step);
  } catch (const std::bad_alloc&) {
    return outOfMemory(step);
  }
}

namespace {

// The build after the arguments: reads the frame, finds the area, builds,
// tunes and saves the profile; *step names the step under way.
int buildAndSave(const char* framePath, const char* outputPath, const std::string& device, bool withSample,
                 const char** step) {
  detectProcessorInfo();
  ImageIO frame;
  std::string why, note;
  if (!framediagnosis::loadImage(framePath, &frame, &why, &note)) {
    // No memory for the pixels is not a frame that cannot be read.
    if (!framediagnosis::memoryShortfall(framePath).empty()) return outOfMemory(*step, why);
    std::fprintf(stderr, "autoprofile: %s\n", why.c_str());
    return 2;
  }
  if (!note.empty()) std::fprintf(stderr, "autoprofile: note: %s\n", note.c_str());
  // Where the profile goes is checked before the search: a folder, or a
  // place in a folder that is missing or read-only, would fail only after
  // the whole build.
  if (const int why = unwritableReason(outputPath); why != 0) {
    std::fprintf(stderr, "autoprofile: cannot write the profile \"%s\": %s\n", outputPath, std::strerror(why));
    return 5;
  }

  if (frame.width < kMinFilterSide || frame.height < kMinFilterSide) {
    std::fprintf(stderr, "autoprofile: the frame (%lldx%lld) is under the smallest size the filters work on (%lldx%lld)\n",
                 static_cast<long long>(frame.width), static_cast<long long>(frame.height),
                 static_cast<long long>(kMinFilterSide), static_cast<long long>(kMinFilterSide));
    return 6;
  }

  NoiseProfile profile;
  profile.reset();
  FilterSettings settings = factoryFilterSettings;
  FilterEngine engine;
  engine.setNoiseProfile(&profile);
  engine.setFilterSettings(&settings);
  engine.setChannelTemplate(&builtInChannelTemplate);

  // A worker of the engine that runs out of memory ends its share and sets
  // the engine's flag; the step's own result does not tell it apart.
  *step = "searching the frame for a uniform area";
  engine.outOfMemory.store(0);
  int64_t x = 0, y = 0, w = 0, h = 0;
  const int32_t found = engine.findUniformArea(frame, &x, &y, &w, &h);
  if (engine.outOfMemory.load()) return outOfMemory(*step);
  std::printf("autoprofile: %s (code %d)", searchResultText(found), found);
  if (found != uarNoArea && found != uarCancelled) {
    std::printf(": %lld x %lld at (%lld, %lld)", static_cast<long long>(w), static_cast<long long>(h),
                static_cast<long long>(x), static_cast<long long>(y));
  }
  std::printf("\n");
  if (found == uarNoArea || found == uarCancelled || w <= 0 || h <= 0) return 3;

  *step = "measuring the noise of the area";
  Image area;
  frame.extractRegion(x, y, w, h, area, frame.sampleType);
  if (!area.hasBuffers) return outOfMemory(*step);
  const bool built = engine.buildProfile(area, 1);
  if (engine.outOfMemory.load()) return outOfMemory(*step);
  if (!built) {
    std::fprintf(stderr, "autoprofile: building the profile failed\n");
    return 4;
  }
  *step = "tuning the profile on the frame";
  engine.outOfMemory.store(0);
  const bool tuned = engine.autoFineTune(&frame, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (engine.outOfMemory.load()) return outOfMemory(*step);
  if (!tuned) {
    std::fprintf(stderr, "autoprofile: tuning the profile on the frame failed\n");
    return 4;
  }
  *step = "writing the profile";
  profile.setSource(frame, device.empty());
  if (!device.empty()) {
    std::snprintf(profile.deviceName, sizeof profile.deviceName, "%s", device.c_str());
    profile.updateSignature();
  }
  errno = 0;
  const int saved = profile.saveToFile(outputPath, withSample);
  if (saved != 0) {
    const int reason = errno;
    std::fprintf(stderr, "autoprofile: cannot write the profile \"%s\": %s\n", outputPath,
                 reason != 0 ? std::strerror(reason) : "the file could not be written");
    return 5;
  }
  std::printf("autoprofile: profile written to %s\n", outputPath);
  return 0;
}

}  // namespace

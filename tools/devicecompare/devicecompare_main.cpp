// devicecompare: renders a clip through the stand-in host and the plug-in
// twice, once on the processor alone and once with PoCL's OpenCL device
// ("Use only GPU", or device and processor together), and reports how far
// the two renders lie apart: PSNR, the largest difference, the share of
// samples more than 1 level apart, the largest difference near the lines of
// a tile grid and away from them, and the rows and columns where the larger
// differences gather.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "engine/profiles/noise_profile.h"
#include "gpu/device/opencl_platform_choice.h"
#include "host/sequence_data.h"
#include "tools/devicecompare/pocl_device.h"
#include "tools/hostsim/command_line.h"

// Qt after the device headers: its keywords clash with their member names.
#include <QDir>
#include <QSettings>
#include <QString>

#include "tools/hostsim/host_sim.h"
#include "ui/dialogs/settings_storage.h"

namespace {

// Compares two renders of the same frames sample by sample. The command line is parsed into one
// Arguments value, which the rest of the program only reads; main then checks the profile, finds
// the device name and calls render twice, first with an empty device name and then with the real
// one. Each render writes a settings folder of its own before it loads the plug-in, and hands back
// its frames in order. The closing loop pairs frames by index, so both lists must be equally long,
// and gathers its totals, maxima and counts in one pass.
const char kUsage[] =
    "Usage: devicecompare --plugin PATH --profile FILE (--generate WxHxN | --input DIR) [options]\n"
    "\n"
    "Renders the clip on the processor and on PoCL's OpenCL device and compares the two.\n"
    "\n"
    "  --plugin PATH      the plug-in (build/host/VornVideo4.so)\n"
    "  --profile FILE     the noise profile (dnp) the clip is filtered with\n"
    "  --generate WxHxN   a generated clip (as hostsim --generate)\n"
    "  --flat-patch SIDE  the generated scene's flat square\n"
    "  --input DIR        the image frames of a folder\n"
    "  --format 8|16|32   sample format (default 8)\n"
    "  --radius R         temporal radius, 0 for the spatial filter alone (default 3)\n"
    "  --quality Q        spatial quality mode 0..2 (default: the settings' own)\n"
    "  --frames F:C       frames to render (default 4:3)\n"
    "  --mix              device and processor together (no \"Use only GPU\")\n"
    "  --no-spatial       the temporal filter alone\n"
    "  --threads N        processor workers (NumThreads; default: the plug-in's)\n"
    "  --grid SIDE        a tile grid to look along (repeatable; default 80 and 96)\n"
    "  --near D           samples within D of a grid line count as on it (default 4)\n"
    "\n"
    "Exit status: 0 compared, 1 a render failed, 2 bad arguments.\n";

// Holds the options as parsed. Values no option can set stand for "not given": quality -1 leaves
// the sequence's own mode, and threads 0 writes no NumThreads setting.
struct Arguments {
  std::string plugin, profile, input;
  bool generate = false;
  int width = 0, height = 0, frames = 0, flatPatch = 0;
  HostPixelFormat format = HostPixelFormat::argb8;
  // By default first 4 and count 3 ask for frames 4, 5 and 6.
  int radius = 3, quality = -1, first = 4, count = 3, threads = 0, near = 4;
  bool mix = false, noSpatial = false;
  // Stays empty until parse ends, so that the first --grid replaces the default sides instead of
  // adding to them.
  std::vector<int> grids;
};

// Returns 0 to go on, -1 when the help was printed and 2 after an error message; main turns -1
// into exit status 0. Checks that concern several options wait until the loop has seen all
// arguments.
int parse(int argc, char** argv, Arguments* a) {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "devicecompare: %s\nTry 'devicecompare --help'.\n", why.c_str());
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    // The two switches are handled before the value is fetched, since they take none and may stand
    // last on the command line.
    if (option == "--mix" || option == "--no-spatial") {
      (option == "--mix" ? a->mix : a->noSpatial) = true;
      continue;
    }
    if (i + 1 >= argc) return fail("option " + option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--plugin") {
      a->plugin = value;
    } else if (option == "--profile") {
      a->profile = value;
    } else if (option == "--input") {
      a->input = value;
    } else if (option == "--generate") {
      // "640x360x12" gives width 640, height 360 and 12 frames; all three numbers must be read and
      // be at least 1.
      if (std::sscanf(value.c_str(), "%dx%dx%d", &a->width, &a->height, &a->frames) != 3 || a->width < 1 ||
          a->height < 1 || a->frames < 1 || a->width > 16384 || a->height > 16384)
        return fail("--generate needs WxHxN, not \"" + value + "\"");
      a->generate = true;
    } else if (option == "--flat-patch") {
      if (!parseInt(value, 1, 16384, &a->flatPatch)) return fail("--flat-patch needs a side of 1 to 16384");
    } else if (option == "--format") {
      if (!parseFormat(value, &a->format)) return fail("--format needs 8, 16 or 32");
    } else if (option == "--radius") {
      if (!parseInt(value, 0, 5, &a->radius)) return fail("--radius needs 0 to 5");
    } else if (option == "--quality") {
      if (!parseInt(value, 0, 2, &a->quality)) return fail("--quality needs 0 to 2");
    } else if (option == "--frames") {
      if (std::sscanf(value.c_str(), "%d:%d", &a->first, &a->count) != 2 || a->first < 0 || a->count < 1)
        return fail("--frames needs FIRST:COUNT");
    } else if (option == "--threads") {
      if (!parseInt(value, 1, 64, &a->threads)) return fail("--threads needs 1 to 64");
    } else if (option == "--grid") {
      int side = 0;
      if (!parseInt(value, 2, 4096, &side)) return fail("--grid needs a side of 2 to 4096");
      a->grids.push_back(side);
    } else if (option == "--near") {
      if (!parseInt(value, 0, 64, &a->near)) return fail("--near needs 0 to 64");
    } else {
      return fail("unknown option " + option);
    }
  }
  if (a->plugin.empty()) return fail("no plug-in given (--plugin PATH)");
  if (a->profile.empty()) return fail("no noise profile given (--profile FILE)");
  // The two sides are equal both when neither clip was given (false, false) and when both were
  // (true, true), so one test rejects either case.
  if (a->generate == !a->input.empty()) return fail("give one clip: --generate or --input");
  if (a->grids.empty()) a->grids = {80, 96};
  return 0;
}

// The noise profile must read before anything renders: the effect would
// otherwise filter with no profile and the tool could only say a render
// failed. Says which file and why when it does not.
bool profileReads(const std::string& path) {
  // Opened only to learn whether it can be, because errno then supplies the reason; the loader
  // below reports no more than a non-zero result.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "devicecompare: cannot open the noise profile \"%s\": %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::fclose(file);
  auto profile = std::make_unique<NoiseProfile>();
  bool rebuildNeeded = false;
  if (profile->loadFromFile(path.c_str(), &rebuildNeeded) != 0) {
    std::fprintf(stderr, "devicecompare: \"%s\" is not a readable noise profile (dnp) file\n", path.c_str());
    return false;
  }
  return true;
}

// One render of the asked frames; the device is enabled when deviceName is given.
bool render(const Arguments& a, const std::string& deviceName, std::vector<HostFrame>* out) {
  // A writable array, because mkdtemp replaces the X characters in place with the name of the
  // folder it creates.
  char folderPattern[] = "/tmp/vv_devicecompare_XXXXXX";
  if (!mkdtemp(folderPattern)) return false;
  const std::string folder = folderPattern;
  {
    // The inner block ends the settings object's life, after its sync, before the plug-in is
    // loaded, so the file is complete by then.
    QSettings settings(QDir(QString::fromStdString(folder)).filePath("Settings.ini"), QSettings::IniFormat);
    writeIntSetting(settings, "DefProfileMethod", 3);
    writeStringSetting(settings, "DefaultNoiseProfile", QString::fromStdString(a.profile));
    if (a.threads > 0) writeIntSetting(settings, "NumThreads", a.threads);
    // An empty device name writes an empty list; otherwise the entry is the name followed by
    // "=1,100".
    writeStringSetting(settings, "GPUDevices", QString::fromStdString(deviceName.empty() ? "" : deviceName + "=1,100"));
    writeBoolSetting(settings, "UseOnlyGPU", !deviceName.empty() && !a.mix);
    settings.sync();
  }
  // The last argument makes the call overwrite, which the second render needs: the variable still
  // names the first render's folder, removed by then.
  setenv("VV4AE_PATH", folder.c_str(), 1);
  setenv("CI", "true", 1);
  bool ok = true;
  {
    // The host lives in its own block so that it is destroyed before the settings folder is
    // removed.
    HostSim sim;
    std::string error;
    if (!sim.loadPlugin(a.plugin, &error)) {
      std::fprintf(stderr, "devicecompare: %s\n", error.c_str());
      ok = false;
    }
    int32_t clip = -1;
    if (ok && (sim.globalSetup() != 0 || sim.paramsSetup() != 0)) ok = false;
    if (ok) {
      if (a.generate) {
        GeneratedClipSettings g;
        g.width = a.width;
        g.height = a.height;
        g.frames = a.frames;
        g.format = a.format;
        g.flatPatchSide = a.flatPatch;
        clip = sim.addGeneratedClip(g);
      } else {
        clip = sim.addImageFolderClip(a.input, a.format, &error);
        if (clip < 0) std::fprintf(stderr, "devicecompare: %s\n", error.c_str());
      }
      // The sequence must be set up before its handle is dereferenced below.
      ok = clip >= 0 && sim.sequenceSetup(clip) == 0;
    }
    if (ok) {
      // A reference into the sequence's own data, so the assignments below change the settings the
      // frames are rendered with.
      auto& block = *reinterpret_cast<SequenceData*>(*sim.sequenceHandle(clip));
      block.clipSettings.temporalFilterOn = a.radius > 0 ? 1 : 0;
      if (a.radius > 0) block.clipSettings.temporalRadius = a.radius;
      if (a.noSpatial) block.clipSettings.spatialFilterOn = 0;
      if (a.quality >= 0) block.clipSettings.spatialQualityMode = a.quality;
      // Computed after the last change, as the stored value would otherwise belong to the block
      // before the edits.
      block.checksum = sequenceChecksum(block);
      // Stops at the first failure or at the end of the clip: first 4 and count 3 on a clip of 6
      // frames render 4 and 5. A start beyond the end renders nothing, which the return value
      // reports as a failure.
      for (int f = a.first; ok && f < a.first + a.count && f < sim.clipFrameCount(clip); ++f) {
        HostFrame frame;
        ok = sim.renderSmart(clip, sim.clipTiming(clip).timeStep * f, 0) == 0 &&
             sim.outputFrame(clip, sim.clipTiming(clip).timeStep * f, &frame, 0);
        if (ok) out->push_back(std::move(frame));
      }
      sim.sequenceSetdown(clip);
    }
    sim.globalSetdown();
  }
  QDir(QString::fromStdString(folder)).removeRecursively();
  return ok && !out->empty();
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  const int parsed = parse(argc, argv, &a);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (!profileReads(a.profile)) return 1;
  const std::string device = poclDeviceName();
  if (device.empty()) {
    std::fprintf(stderr, "devicecompare: PoCL's processor device was not found\n");
    return 1;
  }
  std::vector<HostFrame> cpu, gpu;
  // The processor render runs first, and the device render is skipped when it fails. Equal sizes
  // are required because the loop below indexes both lists with one counter.
  if (!render(a, std::string(), &cpu) || !render(a, device, &gpu) || cpu.size() != gpu.size()) {
    std::fprintf(stderr, "devicecompare: a render failed\n");
    return 1;
  }
  const int w = cpu[0].width(), h = cpu[0].height();
  // Divides raw differences into levels of a 0 to 255 range whatever the format: with a full scale
  // of 510, a raw difference of 4 would count as 2 levels.
  const double scale = hostFullScale(a.format) / 255.0;
  // Tells whether v lies in the band around an inner grid line. With side 80, near 4 and length
  // 200 the bands are 76 to 83 and 156 to 163. The first and last near positions are left out, so
  // the picture's border does not count as a line; a side as long as the picture has no inner
  // line, and near 0 matches nothing.
  auto nearLine = [&](int v, int side, int length) {
    if (side >= length) return false;
    const int m = v % side;
    return (m < a.near || m >= side - a.near) && v >= a.near && v < length - a.near;
  };
  double squares = 0, largest = 0;
  int64_t count = 0, aboveOne = 0;
  std::vector<double> atGrid(a.grids.size(), 0.0), awayGrid(a.grids.size(), 0.0);
  std::vector<int64_t> rows(size_t(h), 0), columns(size_t(w), 0);
  // Channel 0 is not compared, so count ends as 3 x width x height x frames.
  for (size_t f = 0; f < cpu.size(); ++f)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 1; c <= 3; ++c) {
          const double d = std::fabs(gpu[f].sample(x, y, c) - cpu[f].sample(x, y, c)) / scale;
          squares += d * d;
          largest = std::max(largest, d);
          ++count;
          // A difference of exactly 1 level is not counted. Rows and columns count samples, not
          // pixels, so one pixel can add up to 3 to each.
          if (d > 1.0) {
            ++aboveOne;
            ++rows[size_t(y)];
            ++columns[size_t(x)];
          }
          for (size_t g = 0; g < a.grids.size(); ++g) {
            // Being near a vertical or a horizontal line is enough. For each grid a sample feeds
            // exactly one of the two maxima.
            const bool on = nearLine(x, a.grids[g], w) || nearLine(y, a.grids[g], h);
            double& m = on ? atGrid[g] : awayGrid[g];
            m = std::max(m, d);
          }
        }
  // Computed from the mean squared difference in levels: a mean of 1 gives 10 x log10(65025),
  // about 48.13 dB. Identical renders would divide by zero and are given infinity instead.
  const double psnr = squares > 0 ? 10.0 * std::log10(255.0 * 255.0 * double(count) / squares) : INFINITY;
  std::printf("clip %dx%d, %d-bit, radius %d, frames %d..%d, %s against the processor\n", w, h,
              a.format == HostPixelFormat::argb8 ? 8 : a.format == HostPixelFormat::argb16 ? 16 : 32, a.radius,
              a.first, a.first + int(cpu.size()) - 1, a.mix ? "device and processor" : "device only");
  std::printf("PSNR %.2f dB, largest difference %.3f levels, %.4f%% of the samples more than 1 level apart\n",
              psnr, largest, 100.0 * double(aboveOne) / double(count));
  for (size_t g = 0; g < a.grids.size(); ++g)
    std::printf("grid %d: largest difference within %d of its lines %.3f, away from them %.3f\n", a.grids[g],
                a.near, atGrid[g], awayGrid[g]);
  // Sorts indices rather than counts, so the row or column number survives the sort. Prints at
  // most 8 and stops at the first zero count; the order among equal counts is unspecified.
  auto top = [](const std::vector<int64_t>& counts, const char* what) {
    std::vector<int> order(counts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int p, int q) { return counts[size_t(p)] > counts[size_t(q)]; });
    std::printf("%s with most samples more than 1 level apart:", what);
    for (size_t i = 0; i < std::min<size_t>(8, order.size()) && counts[size_t(order[i])] > 0; ++i)
      std::printf(" %d (%lld)", order[i], static_cast<long long>(counts[size_t(order[i])]));
    std::printf("\n");
  };
  top(rows, "rows");
  top(columns, "columns");
  // The size of the differences does not affect the exit status.
  return 0;
}

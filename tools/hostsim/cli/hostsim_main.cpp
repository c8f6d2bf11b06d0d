// hostsim: loads an effect plug-in and drives it as the compositing host
// would: global, parameter and sequence set-up, then renders a generated
// clip or a folder of image frames and writes the output frames as TIFF.
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: hostsim --plugin PATH [options]\n"
    "\n"
    "Loads the plug-in, runs global set-up, parameter set-up and sequence set-up,\n"
    "renders a clip (when one is given), then sequence and global set-down.\n"
    "\n"
    "Options:\n"
    "  --plugin PATH         the plug-in library exporting EntryPointFunc (required)\n"
    "  --host CODE           host application identifier, four characters (default FXTC)\n"
    "  --api MAJOR.MINOR     effect API version the host reports (default 13.28)\n"
    "  --generate WxHxN      render a generated noisy clip of N frames of W x H pixels\n"
    "  --noise SIGMA         noise of the generated clip, fraction of full scale (default 0.04)\n"
    "  --seed N              seed of the generated noise (default 1)\n"
    "  --input DIR           render the image files (jpg, jpeg, tif, tiff) of a folder, in name order\n"
    "  --format 8|16|32      pixel format of the frames: 8-bit, 16-bit or float (default 8)\n"
    "  --frames FIRST:COUNT  render only these frames (default: all)\n"
    "  --threads N           render on N threads (default 1)\n"
    "  --plain               use the plain render command instead of smart rendering\n"
    "  --output DIR          write the output frames there as frame_NNNNN.tif (created if missing)\n"
    "  --load-project FILE   restore the clip's sequence data from a project file first\n"
    "  --save-project FILE   store the clip's sequence data in a project file at the end\n"
    "  --quiet               print only errors and the summary\n"
    "  --help                show this text\n"
    "\n"
    "Exit status: 0 success, 1 a command or render failed, 2 bad arguments or files.\n";

struct Arguments {
  std::string plugin;
  std::string host = "FXTC";
  int major = 13;
  int minor = 28;
  bool generate = false;
  int width = 0;
  int height = 0;
  int frames = 0;
  double noise = 0.04;
  uint32_t seed = 1;
  std::string input;
  HostPixelFormat format = HostPixelFormat::argb8;
  int first = 0;
  int count = -1;
  int threads = 1;
  bool plain = false;
  std::string output;
  std::string loadProject;
  std::string saveProject;
  bool quiet = false;
};

bool parseInt(const std::string& text, int lo, int hi, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *value = int(v);
  return true;
}

// Returns 0 to go on, else the exit status (after printing why).
int parse(int argc, char** argv, Arguments* a) {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "hostsim: %s\nTry 'hostsim --help'.\n", why.c_str());
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (option == "--plain") {
      a->plain = true;
      continue;
    }
    if (option == "--quiet") {
      a->quiet = true;
      continue;
    }
    if (i + 1 >= argc) return fail("option " + option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--plugin") {
      a->plugin = value;
    } else if (option == "--host") {
      if (value.size() != 4) return fail("--host needs four characters, not \"" + value + "\"");
      a->host = value;
    } else if (option == "--api") {
      const size_t dot = value.find('.');
      if (dot == std::string::npos || !parseInt(value.substr(0, dot), 0, 32767, &a->major) ||
          !parseInt(value.substr(dot + 1), 0, 32767, &a->minor)) {
        return fail("--api needs MAJOR.MINOR, not \"" + value + "\"");
      }
    } else if (option == "--generate") {
      const size_t x1 = value.find('x');
      const size_t x2 = x1 == std::string::npos ? x1 : value.find('x', x1 + 1);
      if (x2 == std::string::npos ||
          !parseInt(value.substr(0, x1), 1, 16384, &a->width) ||
          !parseInt(value.substr(x1 + 1, x2 - x1 - 1), 1, 16384, &a->height) ||
          !parseInt(value.substr(x2 + 1), 1, 100000, &a->frames)) {
        return fail("--generate needs WxHxN (sides 1..16384, 1..100000 frames), not \"" + value +
                    "\"");
      }
      if (int64_t(a->width) * a->height > int64_t(1) << 26) return fail("--generate frames are too large");
      a->generate = true;
    } else if (option == "--noise") {
      char* end = nullptr;
      a->noise = std::strtod(value.c_str(), &end);
      if (*end != 0 || !(a->noise >= 0.0 && a->noise <= 1.0)) {
        return fail("--noise needs a number from 0 to 1, not \"" + value + "\"");
      }
    } else if (option == "--seed") {
      int seed = 0;
      if (!parseInt(value, 0, 2147483647, &seed)) return fail("--seed needs a whole number");
      a->seed = uint32_t(seed);
    } else if (option == "--input") {
      a->input = value;
    } else if (option == "--format") {
      if (value == "8") {
        a->format = HostPixelFormat::argb8;
      } else if (value == "16") {
        a->format = HostPixelFormat::argb16;
      } else if (value == "32") {
        a->format = HostPixelFormat::argbFloat;
      } else {
        return fail("--format needs 8, 16 or 32, not \"" + value + "\"");
      }
    } else if (option == "--frames") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos || !parseInt(value.substr(0, colon), 0, 1000000, &a->first) ||
          !parseInt(value.substr(colon + 1), 1, 1000000, &a->count)) {
        return fail("--frames needs FIRST:COUNT, not \"" + value + "\"");
      }
    } else if (option == "--threads") {
      if (!parseInt(value, 1, 64, &a->threads)) return fail("--threads needs 1 to 64");
    } else if (option == "--output") {
      a->output = value;
    } else if (option == "--load-project") {
      a->loadProject = value;
    } else if (option == "--save-project") {
      a->saveProject = value;
    } else {
      return fail("unknown option " + option);
    }
  }
  if (a->plugin.empty()) return fail("no plug-in given (--plugin PATH)");
  if (a->generate && !a->input.empty()) return fail("--generate and --input exclude each other");
  if (!a->output.empty() && !a->generate && a->input.empty()) {
    return fail("--output needs a clip (--generate or --input)");
  }
  return 0;
}

bool ensureFolder(const std::string& path, std::string* error) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *error = "\"" + path + "\" is not a folder";
    return false;
  }
  if (mkdir(path.c_str(), 0777) != 0) {
    *error = "Cannot create the folder \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  return true;
}

void report(const Arguments& a, const char* what, int32_t result, const CommandRecord& record) {
  if (a.quiet && result == 0) return;
  std::printf("%s: %d", what, int(result));
  if (!record.returnMessage.empty()) std::printf(" \"%s\"", record.returnMessage.c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  if (const int status = parse(argc, argv, &a)) return status < 0 ? 0 : status;

  HostSim host;
  std::string error;
  if (!host.loadPlugin(a.plugin, &error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }
  const char code[5] = {a.host[0], a.host[1], a.host[2], a.host[3], 0};
  host.setHostId(fourCc(code));
  host.setApiVersion(int16_t(a.major), int16_t(a.minor));

  int32_t clip = -1;
  if (a.generate) {
    GeneratedClipSettings settings;
    settings.width = a.width;
    settings.height = a.height;
    settings.frames = a.frames;
    settings.format = a.format;
    settings.noiseSigma = a.noise;
    settings.seed = a.seed;
    clip = host.addGeneratedClip(settings);
  } else if (!a.input.empty()) {
    clip = host.addImageFolderClip(a.input, a.format, &error);
    if (clip < 0) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return 2;
    }
  }
  if (!a.output.empty() && !ensureFolder(a.output, &error)) {
    std::fprintf(stderr, "hostsim: %s\n", error.c_str());
    return 2;
  }

  int status = 0;
  int32_t r = host.globalSetup();
  const CommandRecord setup = host.lastCommand();
  report(a, "global set-up", r, setup);
  if (!a.quiet) {
    std::printf("  version 0x%X, out_flags 0x%X, out_flags2 0x%X\n", unsigned(setup.myVersion),
                unsigned(setup.outFlags), unsigned(setup.outFlags2));
  }
  if (r != 0) status = 1;
  r = host.paramsSetup();
  report(a, "parameter set-up", r, host.lastCommand());
  if (!a.quiet) {
    for (const RecordedParam& p : host.addedParams()) {
      std::printf("  parameter %d \"%s\"%s%s\n", int(p.def.uu.id), p.name.c_str(),
                  p.buttonText.empty() ? "" : " button ", p.buttonText.c_str());
    }
  }
  if (r != 0) status = 1;

  if (clip >= 0) {
    bool loaded = false;
    if (!a.loadProject.empty()) {
      if (!host.loadProject(a.loadProject, &error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        return 2;
      }
      loaded = host.sequenceHandle(clip) != nullptr;
      if (!a.quiet) std::printf("project loaded from %s\n", a.loadProject.c_str());
    }
    if (!loaded) {
      r = host.sequenceSetup(clip);
      report(a, "sequence set-up", r, host.lastCommand());
      if (r != 0) status = 1;
    }
    const int32_t frames = host.clipFrameCount(clip);
    if (!a.quiet) {
      std::printf("rendering %d frames of %dx%d, %s-bit, %s render, %d thread(s)\n",
                  int(a.count < 0 ? frames - a.first : a.count), int(host.clipWidth(clip)),
                  int(host.clipHeight(clip)), hostPixelFormatName(host.clipFormat(clip)),
                  a.plain ? "plain" : "smart", a.threads);
    }
    ClipRenderOptions options;
    options.firstFrame = a.first;
    options.frameCount = a.count;
    options.threads = a.threads;
    options.smart = !a.plain;
    int32_t written = 0;
    options.progress = [&](int32_t frame, int32_t result) {
      const int32_t time = frame * host.clipTiming(clip).timeStep;
      HostFrame out;
      const bool have = host.outputFrame(clip, time, &out);
      std::string line = "frame " + std::to_string(frame) + ": " + std::to_string(result);
      const HostFrame clean = host.cleanFrame(clip, frame);
      if (have && !clean.empty()) {
        char text[96];
        std::snprintf(text, sizeof text, ", PSNR input %.2f dB, output %.2f dB",
                      hostFramePsnr(host.clipFrame(clip, frame), clean),
                      hostFramePsnr(out, clean));
        line += text;
      }
      if (have && !a.output.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%05d.tif", int(frame));
        std::string why;
        if (FrameFiles::writeTiff(a.output + name, out, &why)) {
          ++written;
        } else {
          std::fprintf(stderr, "hostsim: %s\n", why.c_str());
          status = 1;
        }
      } else if (!have && !a.output.empty()) {
        std::fprintf(stderr, "hostsim: no output for frame %d\n", int(frame));
      }
      if (!a.quiet || result != 0) std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };
    const ClipRenderReport rendered = host.renderClip(clip, options);
    if (rendered.firstError != 0) status = 1;
    std::printf("rendered %d frames, first error %d", int(rendered.framesRendered),
                int(rendered.firstError));
    if (!a.output.empty()) std::printf(", %d written to %s", int(written), a.output.c_str());
    std::printf("\n");

    if (!a.saveProject.empty()) {
      if (!host.saveProject(a.saveProject, &error)) {
        std::fprintf(stderr, "hostsim: %s\n", error.c_str());
        status = 1;
      } else if (!a.quiet) {
        std::printf("project saved to %s\n", a.saveProject.c_str());
      }
    }
    r = host.sequenceSetdown(clip);
    report(a, "sequence set-down", r, host.lastCommand());
    if (r != 0) status = 1;
  }
  r = host.globalSetdown();
  report(a, "global set-down", r, host.lastCommand());
  if (r != 0) status = 1;

  std::string why;
  if (!host.balanced(&why)) {
    std::printf("host objects not given back: %s\n", why.c_str());
  }
  return status;
}

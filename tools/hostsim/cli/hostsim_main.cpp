// hostsim: loads an effect plug-in and drives it as the compositing host
// would: global, parameter and sequence set-up, then renders a generated
// clip or a folder of image frames, writes the output frames as TIFF and
// reports PSNR, the noise on flat areas and the render speed. It can also
// open the effect's editing window on the clip, as the host's buttons and
// options command do, and save a screenshot of it.
#include "editor_screenshot.h"
#include "output_folders.h"
#include "profile_preferences.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/file_replacement.h"
#include "tools/hostsim/clip_report.h"
#include "tools/hostsim/command_line.h"
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim.h"
#include "tools/hostsim/project_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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
    "  --flat-patch SIDE     give the generated scene a flat square of SIDE pixels (noise only)\n"
    "  --input DIR           render the image files (jpg, jpe, jpeg, tif, tiff) of a folder, in name\n"
    "                        order, numbers by value (f2 before f10); all of one size and depth\n"
    "  --list-frames DIR     print the frames --input DIR reads, in render order, one a line as\n"
    "                        BITS PATH (BITS 8, 16 or 32 for float), and exit (no plug-in needed)\n"
    "  --format 8|16|32      pixel format of the frames: 8-bit, 16-bit or float (default: the depth\n"
    "                        of the --input frames, 8 for a generated clip)\n"
    "  --frames FIRST:COUNT  render only these frames (default: all)\n"
    "  --threads N           render on N threads (default 1)\n"
    "  --plain               use the plain render command instead of smart rendering\n"
    "  --output DIR          write the output frames there as frame_NNNNN.tif (created if missing),\n"
    "                        with side_by_side.tif (input and output of the middle frame) and report.txt;\n"
    "                        what an earlier run left at those names is removed first\n"
    "  --write-input DIR     write the input frames there as frame_NNNNN.tif (created if missing)\n"
    "                        (both folders are made with their parents and locked while the run\n"
    "                        writes there: DIR/.hostsim-lock; neither may be or lie in the input folder)\n"
    "  --no-render           set up (and write the input frames) but render nothing\n"
    "  --load-project FILE   restore the clip's sequence data from a project file first\n"
    "  --save-project FILE   store the clip's sequence data in a project file at the end\n"
    "  --edit WHICH          open the editing window on the clip (at the first frame of --frames)\n"
    "                        before rendering: profile or settings (the profile or the filter\n"
    "                        settings button, command 13 on parameter 2 or 3) or options (command 9);\n"
    "                        then prints the result, the changed parameters and the re-render flag;\n"
    "                        the window's update checks ask http://127.0.0.1:9 unless VV_UPDATE_HOST\n"
    "                        names another host\n"
    "  --screenshot FILE     with --edit: once the window shows its filtered preview, save it as a\n"
    "                        PNG and close it as Cancel does (needs a display, e.g. xvfb-run)\n"
    "  --quiet               print only errors and the report\n"
    "  --help                show this text\n"
    "\n"
    "Exit status: 0 success, 1 a command or render failed, 2 bad arguments or files,\n"
    "3 rendered, but frames passed through unfiltered (the line starting \"hostsim: \" says why).\n";

// Exit statuses.
constexpr int kStatusFailed = 1;
constexpr int kStatusBadArguments = 2;
constexpr int kStatusUnfiltered = 3;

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
  int flatPatch = 0;
  std::string input;
  HostPixelFormat format = HostPixelFormat::argb8;
  bool formatGiven = false;  // else the frames' own depth
  int first = 0;
  int count = -1;
  std::string framesText;  // --frames as given
  std::string listFrames;
  int threads = 1;
  bool plain = false;
  std::string output;
  std::string writeInput;
  bool noRender = false;
  std::string loadProject;
  std::string saveProject;
  std::string edit;
  std::string screenshot;
  bool quiet = false;
};

// Returns 0 to go on, else the exit status (after printing why).
int parse(int argc, char** argv, Arguments* a) {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "hostsim: %s\nTry 'hostsim --help'.\n", why.c_str());
    return 2;
  };
  std::vector<std::string> seen;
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
    if (option == "--no-render") {
      a->noRender = true;
      continue;
    }
    static const char* const kValued[] = {"--plugin", "--list-frames", "--host", "--api", "--generate", "--noise",
                                          "--seed", "--flat-patch", "--input", "--format", "--frames", "--threads",
                                          "--output", "--write-input", "--load-project", "--save-project", "--edit",
                                          "--screenshot"};
    if (std::find(std::begin(kValued), std::end(kValued), option) == std::end(kValued)) {
      if (option.size() > 1 && option[0] == '-') return fail("unknown option " + option);
      return fail("unexpected argument \"" + option + "\" (every value follows its option)");
    }
    if (i + 1 >= argc) return fail("option " + option + " needs a value");
    const std::string value = argv[++i];
    // One clip, one output: a second one would silently replace the first.
    static const char* const kOnce[] = {"--input", "--generate", "--output", "--write-input", "--list-frames"};
    if (std::find(std::begin(kOnce), std::end(kOnce), option) != std::end(kOnce)) {
      if (std::find(seen.begin(), seen.end(), option) != seen.end()) return fail(option + " is given twice");
      seen.push_back(option);
    }
    if (option == "--plugin") {
      a->plugin = value;
    } else if (option == "--list-frames") {
      a->listFrames = value;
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
    } else if (option == "--flat-patch") {
      if (!parseInt(value, 1, 16384, &a->flatPatch)) return fail("--flat-patch needs a side of 1 to 16384");
    } else if (option == "--input") {
      a->input = value;
    } else if (option == "--format") {
      if (!parseFormat(value, &a->format)) return fail("--format needs 8, 16 or 32, not \"" + value + "\"");
      a->formatGiven = true;
    } else if (option == "--frames") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos || !parseInt(value.substr(0, colon), 0, 1000000, &a->first) ||
          !parseInt(value.substr(colon + 1), 1, 1000000, &a->count)) {
        return fail("--frames needs FIRST:COUNT, not \"" + value + "\"");
      }
      a->framesText = value;
    } else if (option == "--threads") {
      if (!parseInt(value, 1, 64, &a->threads)) return fail("--threads needs 1 to 64");
    } else if (option == "--output") {
      a->output = value;
    } else if (option == "--write-input") {
      a->writeInput = value;
    } else if (option == "--load-project") {
      a->loadProject = value;
    } else if (option == "--save-project") {
      a->saveProject = value;
    } else if (option == "--edit") {
      if (value != "profile" && value != "settings" && value != "options") {
        return fail("--edit needs profile, settings or options, not \"" + value + "\"");
      }
      a->edit = value;
    } else if (option == "--screenshot") {
      if (value.empty()) return fail("--screenshot needs a file");
      a->screenshot = value;
    } else {
      return fail("unknown option " + option);
    }
  }
  if (!a->listFrames.empty()) return 0;
  if (a->plugin.empty()) return fail("no plug-in given (--plugin PATH)");
  if (a->generate && !a->input.empty()) return fail("--generate and --input exclude each other");
  if (!a->output.empty() && !a->generate && a->input.empty()) {
    return fail("--output needs a clip (--generate or --input)");
  }
  if (!a->writeInput.empty() && !a->generate && a->input.empty()) {
    return fail("--write-input needs a clip (--generate or --input)");
  }
  if (a->noRender && !a->output.empty()) return fail("--no-render and --output exclude each other");
  if (a->flatPatch > 0 && !a->generate) return fail("--flat-patch needs --generate");
  if (!a->edit.empty() && !a->generate && a->input.empty()) return fail("--edit needs a clip (--generate or --input)");
  if (!a->screenshot.empty() && a->edit.empty()) return fail("--screenshot needs --edit");
  return 0;
}

// "8-bit", "16-bit" or "float".
const char* depthWords(HostPixelFormat format) {
  return format == HostPixelFormat::argb8 ? "8-bit" : format == HostPixelFormat::argb16 ? "16-bit" : "float";
}

std::string framePath(const std::string& folder, int32_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame_%05d.tif", int(frame));
  return folder + name;
}

// Figures of the rendered frames for the report.
struct ClipTotals {
  int32_t measured = 0;       // frames with an output
  int32_t withClean = 0;      // of those, frames with a clean frame
  int32_t flatMeasured = 0;   // of those, frames large enough for the flat-area noise
  double psnrBefore = 0;      // sums of dB
  double psnrAfter = 0;
  double flatBefore2 = 0;     // sums of squared RMS noise
  double flatAfter2 = 0;
  FlatArea flatArea = FlatArea::none;  // where the last measured frame's flat-area noise was taken
};

// What else the report says about the run.
struct RunNotes {
  int32_t planned = 0;     // frames of the range
  int32_t rendered = 0;    // frames rendered (whether or not the render succeeded)
  int32_t done = 0;        // frames rendered whole, measured and (with --output) written
  int32_t written = 0;     // output frames written
  int32_t earlier = 0;     // frame files of an earlier run left in the output folder
  double frameWait = 0;    // the render waiting for input frames the host had not made or read yet
  double writeWait = 0;    // the render waiting for outputs to be measured and written
  std::string stopped;     // why the run stopped early
  std::string unfiltered;  // why frames passed through unfiltered
  std::string sideBySide;  // the picture and what it shows
  std::vector<std::pair<int32_t, std::string>> failed;  // frames not written and why, in frame order
  // Frames not written because the run stopped first, and why, in frame order.
  std::vector<std::pair<int32_t, std::string>> unfinished;
  std::vector<int32_t> writtenFrames;  // the output frames written, in frame order
};

// The failed frames in groups of consecutive frames that failed for one
// reason: "frames 2 to 7: the host could not give frame 5: ...".
std::vector<std::string> failedFrameGroups(const std::vector<std::pair<int32_t, std::string>>& failed) {
  std::vector<std::string> groups;
  for (size_t i = 0; i < failed.size();) {
    size_t j = i + 1;
    while (j < failed.size() && failed[j].first == failed[j - 1].first + 1 && failed[j].second == failed[i].second) ++j;
    const int32_t from = failed[i].first, to = failed[j - 1].first;
    groups.push_back((from == to ? "frame " + std::to_string(from)
                                 : "frames " + std::to_string(from) + " to " + std::to_string(to)) +
                     ": " + failed[i].second);
    i = j;
  }
  return groups;
}

std::string reportText(const Arguments& a, const HostSim& host, int32_t clip, const ClipTotals& t, double seconds,
                       const RunNotes& notes) {
  std::string text;
  // Lines hold paths: sized to fit.
  auto add = [&](const char* format, auto... values) {
    if constexpr (sizeof...(values) == 0) {
      text += format;  // a line without values, as it stands
    } else {
      const int n = std::snprintf(nullptr, 0, format, values...);
      if (n <= 0) return;
      std::vector<char> line(size_t(n) + 1);
      std::snprintf(line.data(), line.size(), format, values...);
      text.append(line.data(), size_t(n));
    }
  };
  char noise[48];
  std::snprintf(noise, sizeof noise, "generated (noise %.3f)", a.noise);
  text += "Denoising report\n";
  // The figures are those of the frames done: with --output, the files written.
  const char* const basis = a.output.empty() ? "rendered" : "written";
  add("  clip:            %s, %d frame(s) of %dx%d, %s-bit, %s render on %d thread(s)\n",
      a.generate ? noise : a.input.c_str(), int(host.clipFrameCount(clip)), int(host.clipWidth(clip)),
      int(host.clipHeight(clip)), hostPixelFormatName(host.clipFormat(clip)), a.plain ? "plain" : "smart",
      a.threads);
  if (t.withClean > 0) {
    const double before = t.psnrBefore / t.withClean, after = t.psnrAfter / t.withClean;
    add("  PSNR:            %.2f dB before, %.2f dB after, gain %.2f dB (mean over %d frame(s) %s)\n", before,
        after, after - before, int(t.withClean), basis);
  } else if (!a.generate) {
    add("  PSNR:            no clean clip to compare with\n");
  } else if (notes.done == 0) {
    add("  PSNR:            no output frames to measure\n");
  } else {
    add("  PSNR:            not measured (the host could not make the clean frames)\n");
  }
  if (t.flatMeasured > 0) {
    const double before = std::sqrt(t.flatBefore2 / t.flatMeasured), after = std::sqrt(t.flatAfter2 / t.flatMeasured);
    add("  flat-area noise: %.2f before, %.2f after (RMS, 0..255 scale)", before, after);
    if (after > 0) add(", before/after ratio %.2f", before / after);
    add(", over %d frame(s) %s\n", int(t.flatMeasured), basis);
    add("                   measured %s\n", flatAreaWords(t.flatArea));
  } else if (t.measured > 0) {
    add("  flat-area noise: not measured (the frames are under 16 x 16 pixels)\n");
  } else {
    add("  flat-area noise: no output frames to measure\n");
  }
  add("  render time:     %.2f s, %.2f frames per second (%d frame(s) %s; wall clock, from the start of the render "
      "to the last frame written)\n",
      seconds, seconds > 0 ? double(notes.done) / seconds : 0.0, int(notes.done), basis);
  add("  host waits:      the render waited %.2f s for input frames and %.2f s for outputs to be measured and "
      "written\n",
      notes.frameWait, notes.writeWait);
  if (!notes.unfiltered.empty()) add("  unfiltered:      %s\n", notes.unfiltered.c_str());
  if (!notes.failed.empty()) {
    add("  failed frames:   %d, not written (the render failed, the host could not give a frame it asked for, or "
        "the file could not be written)\n",
        int(notes.failed.size()));
    for (const std::string& group : failedFrameGroups(notes.failed)) add("                   %s\n", group.c_str());
  }
  if (!notes.stopped.empty()) {
    add("  stopped:         %s\n", notes.stopped.c_str());
    add("                   %d of %d frame(s) rendered, %d %s, when the run stopped\n", int(notes.rendered),
        int(notes.planned), int(notes.done), basis);
  }
  if (!notes.unfinished.empty()) {
    add("  unfinished:      %d frame(s) not written because the run stopped\n", int(notes.unfinished.size()));
    for (const std::string& group : failedFrameGroups(notes.unfinished)) add("                   %s\n", group.c_str());
  }
  if (!notes.sideBySide.empty()) add("  side by side:    %s\n", notes.sideBySide.c_str());
  if (!a.output.empty()) {
    add("  output frames:   %s/frame_NNNNN.tif, %d of %d written\n", a.output.c_str(), int(notes.written),
        int(notes.planned));
    if (!a.input.empty()) add("  input files:     named for each output frame at the end of %s/report.txt\n", a.output.c_str());
  }
  if (notes.earlier > 0) {
    add("  earlier frames:  %d frame file(s) of an earlier run left in %s\n", int(notes.earlier), a.output.c_str());
  }
  return text;
}

// The whole text, through a new file renamed over the old one.
bool writeText(const std::string& path, const std::string& text, std::string* error) {
  int why = 0;
  if (replaceFile(path, text.data(), text.size(), &why)) return true;
  *error = "Cannot write \"" + path + "\": " + std::strerror(why != 0 ? why : EIO);
  return false;
}

// The report file's list of the input file each output frame written comes
// from (the others are on the report's lists of frames not written); empty
// for a generated clip.
std::string inputNames(const std::vector<int32_t>& written, const std::vector<FrameFileInfo>& inputs) {
  if (inputs.empty()) return {};
  std::string text = "\nInput files of the output frames:\n";
  for (const int32_t i : written) {
    if (i < 0 || size_t(i) >= inputs.size()) continue;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.tif", int(i));
    text += std::string("  ") + name + "  " + inputs[size_t(i)].path + "\n";
  }
  return text;
}

// Opens the editing window as the chosen button or command does and prints
// what the effect told the host. False when the command or the screenshot failed.
bool editClip(const Arguments& a, HostSim& host, int32_t clip) {
  constexpr int kScreenshotTimeoutMs = 300000;
  // The window's update checks go to a loopback port that nothing serves
  // unless VV_UPDATE_HOST names a host: a stand-in run never reaches the network.
  setenv("VV_UPDATE_HOST", "http://127.0.0.1:9", 0);
  if (!a.screenshot.empty()) armEditorScreenshot(a.screenshot, kScreenshotTimeoutMs);
  const int32_t frame = std::min(a.first, std::max(host.clipFrameCount(clip) - 1, 0));
  const int32_t time = frame * host.clipTiming(clip).timeStep;
  if (!a.quiet) {
    std::printf("opening the editing window (%s) at frame %d\n", a.edit.c_str(), int(frame));
    std::fflush(stdout);
  }
  int32_t result = 0;
  if (a.edit == "options") {
    result = host.doDialog(clip, time);
  } else {
    result = host.userChangedParam(clip, a.edit == "profile" ? 2 : 3, time);
  }
  const CommandRecord record = host.lastCommand();
  std::string changed;
  for (int32_t index : record.changedParams) changed += (changed.empty() ? "" : ", ") + std::to_string(index);
  std::printf("editor (%s): result %d, changed parameters: %s, re-render forced (out_flags bit 22): %s\n",
              a.edit.c_str(), int(result), changed.empty() ? "none" : changed.c_str(),
              (record.outFlags & kOutFlagForceRerender) ? "yes" : "no");
  if (!record.returnMessage.empty()) std::printf("  message: \"%s\"\n", record.returnMessage.c_str());
  bool ok = result == 0;
  if (!a.screenshot.empty()) {
    std::string message;
    switch (editorScreenshotOutcome(&message)) {
      case 1:
        std::printf("screenshot: %s\n", message.c_str());
        break;
      case 0:
        std::fprintf(stderr, "hostsim: the editing window was not shown, so there is no screenshot\n");
        ok = false;
        break;
      default:
        std::fprintf(stderr, "hostsim: screenshot: %s\n", message.c_str());
        ok = false;
        break;
    }
  }
  std::fflush(stdout);
  return ok;
}

void report(const Arguments& a, const char* what, int32_t result, const CommandRecord& record) {
  if (a.quiet && result == 0) return;
  std::printf("%s: %d", what, int(result));
  if (!record.returnMessage.empty()) std::printf(" \"%s\"", record.returnMessage.c_str());
  std::printf("\n");
}

// The name the effect gives parameter 2 when the host asks it to update its
// parameters' interface ("< Profile Ready >" or "< Profile Not Ready >"), or
// an empty text when it names none.
std::string profileState(const Arguments& a, HostSim& host, int32_t clip) {
  host.clearParamUiUpdates();
  const int32_t r = host.updateParamsUi(clip);
  report(a, "parameter interface update", r, host.lastCommand());
  std::string name;
  for (const ParamUiUpdate& u : host.paramUiUpdates()) {
    if (u.clip == clip && u.index == 2) name = u.param.name;
  }
  if (!a.quiet && !name.empty()) std::printf("  parameter 2 \"%s\"\n", name.c_str());
  return name;
}

// Why the rendered frames pass through the effect unchanged, as far as the
// host can tell; empty when they are filtered.
std::string passThroughReason(const Arguments& a, const HostSim& host, int32_t clip, const std::string& state) {
  // The frames' size first: under the smallest side no profile helps, so
  // the size is the whole reason.
  std::string why;
  const int32_t w = host.clipWidth(clip), h = host.clipHeight(clip);
  if (w < kMinFilterSide || h < kMinFilterSide) {
    char text[160];
    std::snprintf(text, sizeof text, "the frames (%dx%d) are under the smallest size the filters work on (%dx%d)",
                  int(w), int(h), int(kMinFilterSide), int(kMinFilterSide));
    return text;
  }
  if (state == "< Profile Not Ready >") {
    why += why.empty() ? "" : "; and ";
    why += "the effect reports \"< Profile Not Ready >\" (parameter 2), ";
    why += a.loadProject.empty() ? describeDefaultProfile()
                                 : "and the clip's profile comes from the project \"" + a.loadProject + "\", " +
                                       describeProjectProfile(host.sequenceBytes(clip));
  }
  return why;
}

// Measures and writes the output frames on a thread of its own while the
// render goes on: each output is written as soon as it is rendered and then
// dropped, so that memory does not grow with the clip. The render waits when
// it is kQueued frames ahead. After the first frame that cannot be written
// it writes no more and asks the render to stop.
class OutputWriter {
 public:
  OutputWriter(const Arguments& a, HostSim& host, int32_t clip, int32_t first, int32_t middle, int32_t count)
      : a_(a), host_(host), clip_(clip), first_(first), middle_(middle), count_(count) {
    done.assign(size_t(std::max(count, 0)), 0);
    // Without a thread of its own (the system cannot start one) each frame
    // is measured and written as it is handed over.
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~OutputWriter() { finish(); }
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Hands over a rendered frame (from the rendering threads, one at a time).
  void push(int32_t frame, int32_t result, std::string missing, HostFrame output) {
    if (!thread_.joinable()) {
      Item item{frame, result, std::move(missing), std::move(output)};
      if (!failed()) process(item);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const auto start = std::chrono::steady_clock::now();
    room_.wait(lock, [&] { return queue_.size() < kQueued || failed_; });
    waitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed_) return;
    queue_.push_back({frame, result, std::move(missing), std::move(output)});
    work_.notify_one();
  }
  // Waits until every frame handed over is written.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      work_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    std::sort(failedFrames.begin(), failedFrames.end());
  }
  bool failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  // Read after finish.
  double waitSeconds = 0;  // push waiting for room in the queue
  ClipTotals totals;  // of the frames done
  int32_t written = 0;
  int32_t inputsWritten = 0;  // --write-input
  std::string failure;  // why the writing stopped
  std::string cause;    // the same, for "the run stopped after ..."
  std::vector<std::pair<int32_t, std::string>> failedFrames;  // not written, and why; in frame order after finish
  // Per frame of the range: 1 when it is done, measured and (with --output) written.
  std::vector<uint8_t> done;
  HostFrame middleInput, middleOutput;

 private:
  static constexpr size_t kQueued = 2;
  struct Item {
    int32_t frame;
    int32_t result;
    std::string missing;  // why the host could not give a frame the render asked for
    HostFrame output;
  };

  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_all();
      }
      if (!process(item)) return;
    }
  }

  // Takes one frame; false after a failure, which it records.
  bool process(Item& item) {
    std::string why;
    bool ok = true;
    try {
      ok = take(item, &why);
    } catch (const std::bad_alloc&) {
      ok = false;
      why = "out of memory while measuring and writing frame " + std::to_string(item.frame);
      cause = "the host ran out of memory while measuring and writing frame " + std::to_string(item.frame);
    }
    if (!ok) {
      if (cause.empty()) cause = "frame " + std::to_string(item.frame) + " could not be written";
      failedFrames.emplace_back(item.frame, "not written: " + why);
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
      failure = why;
      queue_.clear();
      room_.notify_all();
    }
    return ok;
  }

  // Writes the input frame (--write-input), measures and writes the output;
  // false with the reason when a frame cannot be written. An output is a
  // result only when its render succeeded and the host gave every frame it
  // asked for; any other is not written (the run removed an earlier run's
  // file of its name before it began). A frame's figures count once it is
  // written, so that the report's figures are those of the files.
  bool take(Item& item, std::string* why) {
    ++taken_;
    if (item.result == 0 && item.missing.empty() && item.output.empty()) item.missing = "the render gave no output";
    const bool whole = item.result == 0 && item.missing.empty();
    HostFrame input;
    if (!a_.writeInput.empty() || whole) input = host_.clipFrame(clip_, item.frame);
    if (!a_.writeInput.empty() && !input.empty()) {
      if (!FrameFiles::writeTiff(framePath(a_.writeInput, item.frame), input, why)) return false;
      ++inputsWritten;
    }
    if (!whole) {
      std::string reason = item.missing;
      if (item.result != 0) {
        reason = "the render failed (result " + std::to_string(item.result) +
                 (item.result == errOutOfMemory ? ": out of memory)" : ")") +
                 (item.missing.empty() ? "" : ": " + item.missing);
      }
      failedFrames.emplace_back(item.frame, reason);
      return true;
    }
    ClipTotals mine;
    if (!input.empty()) {
      const HostFrame clean = host_.cleanFrame(clip_, item.frame);
      const FrameFigures f = ClipReport::measure(input, item.output, clean.empty() ? nullptr : &clean);
      ++mine.measured;
      if (f.flatFraction > 0) {
        ++mine.flatMeasured;
        mine.flatBefore2 += f.flatNoiseBefore * f.flatNoiseBefore;
        mine.flatAfter2 += f.flatNoiseAfter * f.flatNoiseAfter;
        mine.flatArea = f.flatArea;
      }
      // One line a frame, counted in the order the frames are done.
      char text[160];
      std::snprintf(text, sizeof text, "  [%d/%d] frame %d rendered", int(taken_), int(count_), int(item.frame));
      std::string line = text;
      if (!clean.empty()) {
        ++mine.withClean;
        mine.psnrBefore += f.psnrBefore;
        mine.psnrAfter += f.psnrAfter;
        std::snprintf(text, sizeof text, ", PSNR input %.2f dB, output %.2f dB", f.psnrBefore, f.psnrAfter);
        line += text;
      }
      if (f.flatFraction > 0) {
        std::snprintf(text, sizeof text, ", flat-area noise %.2f -> %.2f", f.flatNoiseBefore, f.flatNoiseAfter);
        line += text;
      }
      if (!a_.quiet) std::printf("%s\n", line.c_str());
    }
    if (!a_.output.empty()) {
      if (!FrameFiles::writeTiff(framePath(a_.output, item.frame), item.output, why)) return false;
      ++written;
      if (item.frame == middle_) {
        middleInput = std::move(input);
        middleOutput = std::move(item.output);
      }
    }
    totals.measured += mine.measured;
    totals.withClean += mine.withClean;
    totals.flatMeasured += mine.flatMeasured;
    totals.psnrBefore += mine.psnrBefore;
    totals.psnrAfter += mine.psnrAfter;
    totals.flatBefore2 += mine.flatBefore2;
    totals.flatAfter2 += mine.flatAfter2;
    if (mine.flatMeasured > 0) totals.flatArea = mine.flatArea;
    const int64_t at = int64_t(item.frame) - first_;
    if (at >= 0 && at < int64_t(done.size())) done[size_t(at)] = 1;
    return true;
  }

  const Arguments& a_;
  HostSim& host_;
  const int32_t clip_;
  const int32_t first_;   // the range's first frame
  const int32_t middle_;
  const int32_t count_;   // frames of the range
  int32_t taken_ = 0;     // frames taken so far
  mutable std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<Item> queue_;
  bool closed_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// The range and the threads of the render.
ClipRenderOptions rangeOptions(const Arguments& a) {
  ClipRenderOptions options;
  options.firstFrame = a.first;
  options.frameCount = a.count;
  options.threads = a.threads;
  options.smart = !a.plain;
  return options;
}

// Renders the clip with a progress line per frame; each output is measured
// and written as soon as it is rendered. Then writes the side-by-side picture
// and the report. The exit status: 0; kStatusFailed when a render, a
// measurement or a file failed; kStatusBadArguments when a frame file did not
// read; kStatusUnfiltered when frames passed through unfiltered.
int renderAndReport(const Arguments& a, HostSim& host, int32_t clip, int32_t earlier,
                    const std::vector<FrameFileInfo>& inputs) {
  const std::string state = profileState(a, host, clip);
  const int32_t frames = host.clipFrameCount(clip);
  const int32_t first = std::min(a.first, frames);
  const int32_t count = a.count < 0 ? frames - first : int32_t(std::min<int64_t>(a.count, frames - first));
  if (!a.quiet) {
    std::printf("rendering %d frames of %dx%d, %s-bit, %s render, %d thread(s)\n", int(count),
                int(host.clipWidth(clip)), int(host.clipHeight(clip)), hostPixelFormatName(host.clipFormat(clip)),
                a.plain ? "plain" : "smart", a.threads);
    std::fflush(stdout);
  }
  int status = 0;
  const int32_t step = host.clipTiming(clip).timeStep;
  const int32_t middle = first + count / 2;
  OutputWriter writer(a, host, clip, first, middle, count);
  ClipRenderOptions options = rangeOptions(a);
  options.progress = [&](int32_t frame, int32_t result, const std::string& missing) {
    if (result != 0) {
      std::printf("  frame %d: the render failed (result %d)\n", int(frame), int(result));
      std::fflush(stdout);
    } else if (!missing.empty()) {
      std::printf("  frame %d: not written: %s\n", int(frame), missing.c_str());
      std::fflush(stdout);
    }
    HostFrame out;
    host.takeOutputFrame(clip, frame * step, &out);
    writer.push(frame, result, missing, std::move(out));
  };
  // A frame that cannot be written, or no memory: no further frames. A frame
  // that cannot be read fails only the renders that ask for it.
  options.stop = [&] { return writer.failed() || host.outOfMemory(); };
  // The job's time as the user sees it: from the start of the render to the
  // last output written.
  const double waitedBefore = host.frameWaitSeconds();
  const auto start = std::chrono::steady_clock::now();
  const ClipRenderReport rendered = host.renderClip(clip, options);
  writer.finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rendered.firstError != 0) status = kStatusFailed;

  if (!a.writeInput.empty() && !a.quiet) {
    std::printf("%d input frame(s) written to %s\n", int(writer.inputsWritten), a.writeInput.c_str());
  }
  std::printf("rendered %d of %d frames", int(rendered.framesRendered), int(count));
  if (rendered.firstError != 0) std::printf(", the first failed render returned %d", int(rendered.firstError));
  if (!a.output.empty()) std::printf(", %d written to %s", int(writer.written), a.output.c_str());
  if (!writer.failedFrames.empty()) std::printf(", %d failed (not written)", int(writer.failedFrames.size()));
  std::printf("\n");

  RunNotes notes;
  notes.planned = count;
  notes.rendered = rendered.framesRendered;
  for (uint8_t d : writer.done) notes.done += d;
  notes.failed = writer.failedFrames;
  notes.written = writer.written;
  notes.earlier = earlier;
  notes.frameWait = host.frameWaitSeconds() - waitedBefore;
  notes.writeWait = writer.waitSeconds;
  std::vector<std::string> problems;
  if (!writer.failure.empty()) {
    notes.stopped = writer.failure;
    status = kStatusFailed;
  }
  if (const std::string unread = host.clipError(clip); !unread.empty()) {
    problems.push_back(unread);
    status = kStatusBadArguments;
  }
  if (host.outOfMemory()) {
    const std::string why = "the host ran out of memory for the frames (its allocations failed)";
    problems.push_back(why);
    if (notes.stopped.empty()) notes.stopped = why;
    status = kStatusFailed;
  }
  if (!writer.failure.empty()) problems.insert(problems.begin(), writer.failure);
  // Every frame not written fails the run, whatever else it says.
  if (!writer.failedFrames.empty() && status == 0) status = kStatusFailed;
  // The frames the run did not get to, or rendered but could not write,
  // because it stopped.
  {
    std::vector<uint8_t> failed(size_t(count), 0);
    for (const auto& f : writer.failedFrames) {
      if (f.first >= first && f.first - first < count) failed[size_t(f.first - first)] = 1;
    }
    const std::string cause =
        !writer.cause.empty() ? writer.cause : host.outOfMemory() ? "the host ran out of memory for the frames"
                                                                  : "it was stopped early";
    for (int32_t i = 0; i < count; ++i) {
      if (writer.done[size_t(i)] || failed[size_t(i)]) continue;
      const bool made = size_t(i) < rendered.rendered.size() && rendered.rendered[size_t(i)];
      notes.unfinished.emplace_back(first + i, std::string(made ? "rendered, not written" : "not rendered") +
                                                   ": the run stopped after " + cause);
    }
    if (!notes.unfinished.empty() && status == 0) status = kStatusFailed;
    for (int32_t i = 0; i < count; ++i) {
      if (writer.done[size_t(i)] && !a.output.empty()) notes.writtenFrames.push_back(first + i);
    }
  }

  if (!writer.middleOutput.empty() && !writer.middleInput.empty()) {
    notes.sideBySide = a.output + "/side_by_side.tif";
    std::string why;
    bool joined = false;
    try {
      joined = FrameFiles::writeTiff(notes.sideBySide, ClipReport::sideBySide(writer.middleInput, writer.middleOutput),
                                     &why);
    } catch (const std::bad_alloc&) {
      why = "out of memory for the side-by-side picture";
    }
    if (!joined) {
      problems.push_back(why);
      notes.sideBySide = "none (" + why + ")";
      if (status == 0) status = kStatusFailed;
    } else {
      notes.sideBySide += " (frame " + std::to_string(middle) + ", input left, output right)";
    }
  } else if (!a.output.empty() && count > 0) {
    notes.sideBySide = "none (frame " + std::to_string(middle) + ", the middle frame, " +
                       (writer.middleOutput.empty() ? "was not written)" : "has no input frame the host could give)");
  }
  writer.middleInput = HostFrame();
  writer.middleOutput = HostFrame();
  int32_t unchanged = 0;
  for (size_t i = 0; i < rendered.results.size(); ++i) unchanged += rendered.whole(i) ? 1 : 0;
  const std::string why = unchanged > 0 ? passThroughReason(a, host, clip, state) : std::string();
  if (!why.empty()) {
    notes.unfiltered = "the frames passed through unfiltered (" + std::to_string(unchanged) + " of " +
                       std::to_string(rendered.framesRendered) + " rendered frame(s) unchanged): " + why;
  }
  const std::string text = reportText(a, host, clip, writer.totals, seconds, notes);
  std::printf("\n%s", text.c_str());
  if (!a.output.empty()) {
    std::string failed;
    if (writeText(a.output + "/report.txt", text + inputNames(notes.writtenFrames, inputs), &failed)) {
      std::printf("  report:          %s/report.txt\n", a.output.c_str());
    } else {
      problems.push_back(failed);
      if (status == 0) status = kStatusFailed;
    }
  }
  std::fflush(stdout);
  for (const std::string& problem : problems) std::fprintf(stderr, "hostsim: %s\n", problem.c_str());
  if (!notes.stopped.empty() && !a.output.empty()) {
    std::fprintf(stderr, "hostsim: stopped: %d of %d frame(s) written to %s\n", int(writer.written), int(count),
                 a.output.c_str());
  }
  if (!notes.stopped.empty() && !a.writeInput.empty()) {
    std::fprintf(stderr, "hostsim: stopped: %d of %d input frame(s) written to %s\n", int(writer.inputsWritten),
                 int(count), a.writeInput.c_str());
  }
  // The frames not written and why, as the report has them (the first few
  // groups), so that a script that shows the program's own lines gives the reason.
  if (!notes.failed.empty() && notes.stopped.empty()) {
    const std::vector<std::string> groups = failedFrameGroups(notes.failed);
    std::string said;
    for (size_t i = 0; i < groups.size() && i < 3; ++i) said += (i ? "; " : "") + groups[i];
    if (groups.size() > 3) said += "; and " + std::to_string(groups.size() - 3) + " more (see the report)";
    std::fprintf(stderr, "hostsim: %d frame(s) failed, not written: %s\n", int(notes.failed.size()), said.c_str());
  }
  if (!notes.unfiltered.empty()) std::fprintf(stderr, "hostsim: %s\n", notes.unfiltered.c_str());
  return status != 0 ? status : notes.unfiltered.empty() ? 0 : kStatusUnfiltered;
}

}  // namespace

#ifdef VV_ASAN_BUILD
// The toolkit's offscreen platform plug-in, which the plug-in's editing
// window brings up, keeps its screens until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
#endif

namespace {

int runProgram(int argc, char** argv) {
  Arguments a;
  if (const int status = parse(argc, argv, &a)) return status < 0 ? 0 : status;
  std::string error;
  std::vector<FrameFileInfo> listed;
  if (!a.listFrames.empty() || !a.input.empty()) {
    std::vector<std::string> notes;
    if (!FrameFiles::listFrames(a.listFrames.empty() ? a.input : a.listFrames, &listed, &error, &notes)) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return kStatusBadArguments;
    }
    for (const std::string& note : notes) std::fprintf(stderr, "hostsim: note: %s\n", note.c_str());
    if (!a.listFrames.empty()) {
      for (const FrameFileInfo& f : listed) std::printf("%d %s\n", int(f.bits), f.path.c_str());
      return 0;
    }
    // Frames render in their own depth unless --format names another, which
    // the run says first.
    HostPixelFormat own = HostPixelFormat::argb8;
    parseFormat(std::to_string(listed.front().bits), &own);
    if (!a.formatGiven) {
      a.format = own;
    } else if (a.format != own) {
      std::fprintf(stderr, "hostsim: note: --format %s renders the %s frames of \"%s\" as %s frames\n",
                   hostPixelFormatName(a.format), depthWords(own), a.input.c_str(), depthWords(a.format));
    }
  }

  HostSim host;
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
    settings.flatPatchSide = a.flatPatch;
    clip = host.addGeneratedClip(settings);
  } else if (!a.input.empty()) {
    clip = host.addListedFramesClip(listed, a.format);
  }
  if (clip >= 0 && !a.framesText.empty()) {
    const int32_t frames = host.clipFrameCount(clip);
    if (a.first >= frames || int64_t(a.first) + a.count > frames) {
      std::fprintf(stderr, "hostsim: --frames %s %s the clip, which has %d frame(s) (0 to %d)\n",
                   a.framesText.c_str(), a.first >= frames ? "lies outside" : "runs past the end of",
                   int(frames), int(frames) - 1);
      return kStatusBadArguments;
    }
  }
  if (!a.loadProject.empty()) {
    ProjectFile project;
    if (!project.read(a.loadProject, &error)) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return kStatusBadArguments;
    }
  }
  // Every folder the run writes into, before anything is written: no output
  // may land in the folder the frames are read from, whatever path leads
  // there, and no two outputs in one folder.
  const int32_t clipFrames = clip >= 0 ? host.clipFrameCount(clip) : 0;
  const int32_t rangeFirst = std::min(a.first, clipFrames);
  const int32_t rangeEnd = a.count < 0 ? clipFrames : int32_t(std::min<int64_t>(clipFrames, int64_t(rangeFirst) + a.count));
  const std::string inputReal = a.input.empty() ? std::string() : resolvedPath(a.input);
  const std::string outputReal = a.output.empty() ? std::string() : resolvedPath(a.output);
  const std::string writeInputReal = a.writeInput.empty() ? std::string() : resolvedPath(a.writeInput);
  // A folder within the input folder is the user's input as well.
  auto within = [&](const std::string& path) {
    return !path.empty() && !inputReal.empty() &&
           (path == inputReal || (path.size() > inputReal.size() && path.compare(0, inputReal.size(), inputReal) == 0 &&
                                  (inputReal.back() == '/' || path[inputReal.size()] == '/')));
  };
  if (within(outputReal)) {
    std::fprintf(stderr, "hostsim: the output folder \"%s\" is or lies in the input folder \"%s\"\n", a.output.c_str(),
                 a.input.c_str());
    return kStatusBadArguments;
  }
  if (within(writeInputReal)) {
    std::fprintf(stderr, "hostsim: --write-input \"%s\" names the input folder \"%s\" or a folder in it\n",
                 a.writeInput.c_str(), a.input.c_str());
    return kStatusBadArguments;
  }
  if (!outputReal.empty() && outputReal == writeInputReal) {
    std::fprintf(stderr, "hostsim: --output and --write-input name the same folder \"%s\"\n", a.output.c_str());
    return kStatusBadArguments;
  }
  for (const std::string* file : {&a.saveProject, &a.screenshot}) {
    if (file->empty()) continue;
    const std::string real = resolvedPath(*file);
    const std::string folder = real.substr(0, std::max<size_t>(real.find_last_of('/'), 1));
    struct stat st{};
    int why = 0;
    if (stat(folder.c_str(), &st) != 0) {
      why = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      why = ENOTDIR;
    } else if (access(folder.c_str(), W_OK) != 0) {
      why = errno;
    }
    if (why != 0) {
      std::fprintf(stderr, "hostsim: Cannot write \"%s\": %s\n", file->c_str(), std::strerror(why));
      return kStatusBadArguments;
    }
  }
  // A lock file that is a link is refused before any folder is made.
  for (const std::string* folder : {&a.output, &a.writeInput}) {
    if (!folder->empty() && !lockFileUsable(*folder, &error)) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return kStatusBadArguments;
    }
  }
  FolderLock outputLock, writeInputLock;
  int32_t earlierOutputs = 0;
  for (const std::string* folder : {&a.output, &a.writeInput}) {
    if (folder->empty()) continue;
    FolderLock& lock = folder == &a.output ? outputLock : writeInputLock;
    if (!makeFolders(*folder, &error) || !lock.acquire(*folder, &error)) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return kStatusBadArguments;
    }
    // Files this run does not write stay; the user hears of them.
    const int32_t earlier = earlierFrameFiles(*folder, rangeFirst, rangeEnd);
    if (earlier > 0) {
      std::fprintf(stderr,
                   "hostsim: warning: \"%s\" holds %d frame file(s) of an earlier run that this run does not "
                   "replace; they are left as they are\n",
                   folder->c_str(), int(earlier));
    }
    if (folder == &a.output) earlierOutputs = earlier;
    // Whatever way the run ends (stopped, failed, out of memory), no file an
    // earlier run left stays at one of this run's names, so that the folder
    // and the report agree.
    int32_t removed = 0;
    const bool cleared = folder == &a.output
                             ? removeEarlierResults(*folder, rangeFirst, rangeEnd, {"side_by_side.tif", "report.txt"},
                                                    &removed, &error)
                             : removeEarlierResults(*folder, rangeFirst, rangeEnd, {}, &removed, &error);
    if (!cleared) {
      std::fprintf(stderr, "hostsim: %s\n", error.c_str());
      return kStatusBadArguments;
    }
    if (removed > 0 && !a.quiet) {
      std::printf("%d file(s) of an earlier run at this run's names removed from %s\n", int(removed),
                  folder->c_str());
    }
  }
  // With a render the input frames are written beside it, as each frame
  // renders (OutputWriter), so that each is made or read once.
  if (clip >= 0 && !a.writeInput.empty() && a.noRender) {
    int32_t written = 0;
    for (int32_t i = rangeFirst; i < rangeEnd; ++i) {
      const HostFrame frame = host.clipFrame(clip, i);
      if (frame.empty() || !FrameFiles::writeTiff(framePath(a.writeInput, i), frame, &error)) {
        const bool unread = frame.empty() && !host.clipError(clip).empty();
        std::fprintf(stderr, "hostsim: %s\nhostsim: stopped: %d of %d input frame(s) written to %s\n",
                     frame.empty() ? (unread ? host.clipError(clip).c_str() : "the host ran out of memory for the frames")
                                   : error.c_str(),
                     int(written), int(rangeEnd - rangeFirst), a.writeInput.c_str());
        return unread ? kStatusBadArguments : kStatusFailed;
      }
      ++written;
    }
    if (!a.quiet) std::printf("%d input frame(s) written to %s\n", int(written), a.writeInput.c_str());
  }

  // The render's first frames are made or read while the effect is set up.
  if (clip >= 0 && !a.noRender && a.edit.empty()) host.readAheadFor(clip, rangeOptions(a));

  int status = 0;
  bool unfilteredStatus = false;
  int32_t r = host.globalSetup();
  const CommandRecord setup = host.lastCommand();
  report(a, "global set-up", r, setup);
  if (!a.quiet) {
    std::printf("  version 0x%X, out_flags 0x%X, out_flags2 0x%X\n", unsigned(setup.myVersion),
                unsigned(setup.outFlags), unsigned(setup.outFlags2));
  }
  if (r != 0) status = 1;
  // The first set-up command that failed: an effect that is not set up
  // renders nothing the host may keep (its frames would pass through as if
  // filtered).
  std::string failedSetup = r != 0 ? "global set-up returned " + std::to_string(r) : std::string();
  r = host.paramsSetup();
  report(a, "parameter set-up", r, host.lastCommand());
  if (!a.quiet) {
    for (const RecordedParam& p : host.addedParams()) {
      std::printf("  parameter %d \"%s\"%s%s\n", int(p.def.uu.id), p.name.c_str(),
                  p.buttonText.empty() ? "" : " button ", p.buttonText.c_str());
    }
  }
  if (r != 0) status = 1;
  if (r != 0 && failedSetup.empty()) failedSetup = "parameter set-up returned " + std::to_string(r);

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
      if (r != 0 && failedSetup.empty()) failedSetup = "sequence set-up returned " + std::to_string(r);
    }
    if (!a.edit.empty() && !editClip(a, host, clip)) status = 1;
    if (!a.noRender && !failedSetup.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "hostsim: nothing rendered: the effect is not set up (%s)\n", failedSetup.c_str());
      status = kStatusFailed;
    } else if (!a.noRender) {
      const int rendered = renderAndReport(a, host, clip, earlierOutputs, listed);
      if (rendered == kStatusFailed || rendered == kStatusBadArguments) {
        status = rendered;
      } else if (rendered == kStatusUnfiltered && status == 0) {
        unfilteredStatus = true;
      }
    }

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
  return status == 0 && unfilteredStatus ? kStatusUnfiltered : status;
}

}  // namespace

int main(int argc, char** argv) {
  // Every line goes out as it is made, also into a pipe or a file (a log,
  // a job scheduler), so that progress shows and none is lost to a kill.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // An allocation of the host that fails ends the run with its own message
  // and the failure status; frames written so far stay.
  try {
    return runProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "hostsim: out of memory: an allocation of the host failed\n");
    return kStatusFailed;
  }
}

// The stand-in host's program on long and short clips of small frames: the
// peak resident memory of the whole process (host and plug-in) for 60 and
// 600 generated frames, 8-bit and float, with the frames passing through
// (no profile) and filtered (a default profile autoprofile built from the
// clip's first frame). The program reads or generates a frame when the
// effect asks for it and writes each output as soon as it is rendered, so
// the peak stays the same whatever the clip's length.
//
// The last line times the demo's own render, the whole program as the user
// waits for it (scripts/denoise-demo's clip and profile), with the share of
// its render time it waited for the generated frames (its report's figures).
//
// Each run is a child process of its own; its peak comes from wait4.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs a program with arguments (and VV4AE_PATH set to settings), output
// discarded; the exit status and the child's peak resident memory in bytes.
int runChild(const std::vector<std::string>& arguments, const std::string& settings, long* peakBytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("VV4AE_PATH", settings.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("CI", "true", 1);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  *peakBytes = usage.ru_maxrss * 1024L;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder with a default profile for the generated clip, and one without.
struct Settings {
  std::string root, withProfile, without;
  bool ready = false;

  Settings() {
    char pattern[] = "/tmp/vv_hostsim_bench_XXXXXX";
    if (!mkdtemp(pattern)) return;
    root = pattern;
    withProfile = root + "/with";
    without = root + "/without";
    mkdir(withProfile.c_str(), 0777);
    mkdir(without.c_str(), 0777);
    long peak = 0;
    if (runChild({VV_HOSTSIM_PROGRAM, "--plugin", VV_PLUGIN_PATH, "--generate", "160x120x1", "--flat-patch", "110",
                  "--write-input", root + "/first", "--no-render", "--quiet"},
                 without, &peak) != 0) {
      return;
    }
    if (runChild({VV_AUTOPROFILE_PROGRAM, root + "/first/frame_00000.tif", root + "/p.dnp"}, without, &peak) != 0) {
      return;
    }
    std::ofstream(withProfile + "/Settings.ini") << "DefProfileMethod=3\nDefaultNoiseProfile=\"" << root
                                                 << "/p.dnp\"\n";
    ready = true;
  }
  ~Settings() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
};

Settings& settings() {
  static Settings s;
  return s;
}

// Arguments: frames, bits (8 or 32), filtered (0 or 1).
void BM_HostsimClipPeak(benchmark::State& state) {
  Settings& s = settings();
  if (!s.ready) {
    state.SkipWithError("could not build the default profile");
    return;
  }
  const int frames = int(state.range(0));
  const std::string bits = std::to_string(state.range(1));
  const bool filtered = state.range(2) != 0;
  const std::string out = s.root + "/out";
  long peak = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(out);
    const auto start = std::chrono::steady_clock::now();
    const int status = runChild({VV_HOSTSIM_PROGRAM, "--plugin", VV_PLUGIN_PATH, "--generate",
                                 "160x120x" + std::to_string(frames), "--flat-patch", "110", "--format", bits,
                                 "--output", out, "--quiet"},
                                filtered ? s.withProfile : s.without, &peak);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 3: the frames passed through unfiltered, as they should without a profile.
    if (status != (filtered ? 0 : 3)) {
      state.SkipWithError(("hostsim ended with status " + std::to_string(status)).c_str());
      return;
    }
  }
  state.counters["peak_MB"] = double(peak) / 1e6;
  state.counters["frames_per_s"] = seconds > 0 ? frames / seconds : 0;
}
BENCHMARK(BM_HostsimClipPeak)
    ->ArgNames({"frames", "bits", "filtered"})
    ->ArgsProduct({{60, 600}, {8, 32}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The demo's render (scripts/denoise-demo without a frames folder): the
// generated 1280 x 720 clip of 12 frames with its flat patch, filtered with
// a default profile built from its first frame, written with its input
// frames and the report, as the demo writes them. The time is the whole
// program's run, as the user waits for it; input_wait_pct is the share of
// the report's render time the render waited for input frames.
struct DemoSettings {
  std::string root, folder;
  bool ready = false;

  DemoSettings() {
    char pattern[] = "/tmp/vv_hostsim_demo_bench_XXXXXX";
    if (!mkdtemp(pattern)) return;
    root = pattern;
    folder = root + "/settings";
    mkdir(folder.c_str(), 0777);
    long peak = 0;
    if (runChild({VV_HOSTSIM_PROGRAM, "--plugin", VV_PLUGIN_PATH, "--generate", "1280x720x12", "--flat-patch", "360",
                  "--frames", "0:1", "--write-input", root + "/first", "--no-render", "--quiet"},
                 folder, &peak) != 0 ||
        runChild({VV_AUTOPROFILE_PROGRAM, root + "/first/frame_00000.tif", root + "/p.dnp"}, folder, &peak) != 0) {
      return;
    }
    std::ofstream(folder + "/Settings.ini") << "DefProfileMethod=3\nDefaultNoiseProfile=\"" << root << "/p.dnp\"\n";
    ready = true;
  }
  ~DemoSettings() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
};

// The figure after "text" in the report, or -1.
double reportFigure(const std::string& report, const std::string& text) {
  std::ifstream in(report);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = all.find(text);
  return at == std::string::npos ? -1.0 : std::atof(all.c_str() + at + text.size());
}

// Argument: host render threads.
void BM_DemoClipRender(benchmark::State& state) {
  static DemoSettings s;
  if (!s.ready) {
    state.SkipWithError("could not build the demo's default profile");
    return;
  }
  const std::string out = s.root + "/out";
  long peak = 0;
  double waitShare = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(out);
    const int status = runChild({VV_HOSTSIM_PROGRAM, "--plugin", VV_PLUGIN_PATH, "--generate", "1280x720x12",
                                 "--flat-patch", "360", "--format", "8", "--threads",
                                 std::to_string(state.range(0)), "--write-input", out + "/input", "--output", out,
                                 "--quiet"},
                                s.folder, &peak);
    if (status != 0) {
      state.SkipWithError(("hostsim ended with status " + std::to_string(status)).c_str());
      return;
    }
    state.PauseTiming();
    const double render = reportFigure(out + "/report.txt", "render time:");
    const double waited = reportFigure(out + "/report.txt", "the render waited");
    waitShare = render > 0 && waited >= 0 ? 100.0 * waited / render : -1.0;
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = double(peak) / 1e6;
  state.counters["input_wait_pct"] = waitShare;
}
BENCHMARK(BM_DemoClipRender)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// The probe plug-in loaded with dlopen, and the hostsim program: its help,
// its refusals of bad arguments and files, and a generated clip rendered and
// written as TIFF frames.
#include "tools/hostsim/frame_files.h"
#include "tools/hostsim/host_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun run(const std::string& arguments) {
  ProgramRun r;
  const std::string command = std::string("'") + VV_HOSTSIM_PROGRAM + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

const std::string kPlugin = std::string("'") + VV_PROBE_PLUGIN_PATH + "'";

TEST(HostSimPlugin, LoadsThePlugInWithDlopen) {
  HostSim host;
  std::string error;
  ASSERT_TRUE(host.loadPlugin(VV_PROBE_PLUGIN_PATH, &error)) << error;
  ASSERT_NE(host.entryPoint(), nullptr);
  EXPECT_EQ(host.globalSetup(), 0);
  EXPECT_EQ(host.registeredName(), "Probe ");
  EXPECT_EQ(host.lastCommand().myVersion, 0x10001u);
  EXPECT_FALSE(host.loadPlugin("/bin/sh", &error));  // not a library with the entry function
  EXPECT_FALSE(error.empty());
}

TEST(HostSimProgram, HelpAndBadArguments) {
  ProgramRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: hostsim --plugin PATH"), std::string::npos);
  EXPECT_NE(help.output.find("--generate WxHxN"), std::string::npos);

  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"", "no plug-in given"},
      {"--plugin", "needs a value"},
      {"--plugin x --bogus 1", "unknown option --bogus"},
      {"--plugin x --format 12", "--format needs 8, 16 or 32"},
      {"--plugin x --generate 10x10", "--generate needs WxHxN"},
      {"--plugin x --generate 0x10x2", "--generate needs WxHxN"},
      {"--plugin x --api 13", "--api needs MAJOR.MINOR"},
      {"--plugin x --host TOOLONG", "--host needs four characters"},
      {"--plugin x --threads 0", "--threads needs 1 to 64"},
      {"--plugin x --generate 4x4x1 --input /tmp", "exclude each other"},
      {"--plugin /nonexistent/p.so", "Cannot load the plug-in \"/nonexistent/p.so\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun r = run(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  const ProgramRun missing = run("--plugin " + kPlugin + " --input /nonexistent-folder");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find("/nonexistent-folder"), std::string::npos) << missing.output;
}

TEST(HostSimProgram, RendersAGeneratedClipIntoTiffFrames) {
  const std::string dir = ::testing::TempDir() + "hostsim_program_" + std::to_string(getpid());
  const std::string project = dir + ".prj";
  const ProgramRun r = run("--plugin " + kPlugin + " --generate 24x16x3 --format 16 --threads 2 --output '" +
                    dir + "' --save-project '" + project + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("global set-up: 0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("parameter 2 \"Go\" button  Press "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("rendered 3 frames, first error 0, 3 written"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("PSNR input"), std::string::npos) << r.output;
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(FrameFiles::listImages(dir, &files, &error)) << error;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], dir + "/frame_00000.tif");
  HostFrame frame;
  ASSERT_TRUE(FrameFiles::read(files[2], HostPixelFormat::argb16, &frame, &error)) << error;
  EXPECT_EQ(frame.width(), 24);
  EXPECT_EQ(frame.height(), 16);

  // The saved project restores the clip's sequence data on the next run.
  const ProgramRun again = run("--plugin " + kPlugin + " --generate 24x16x1 --plain --quiet --load-project '" +
                        project + "'");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output.find("sequence set-up"), std::string::npos) << again.output;
  for (const std::string& f : files) std::remove(f.c_str());
  rmdir(dir.c_str());
  std::remove(project.c_str());
}

}  // namespace

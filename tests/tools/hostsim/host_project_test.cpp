// The stand-in host's project: sequence data flattened, saved, loaded into a
// fresh host and restored with re-set-up; damaged project files are refused
// without changing anything.
#include "tests/tools/hostsim/probe_effect.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_child.h"
#include "tests/support/unusable_path.h"
#include "tools/hostsim/host_sim.h"
#include "tools/hostsim/project_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The process id keeps test processes running at once from sharing a file, and the name keeps
// files within one process apart.
std::string tempPath(const char* name) {
  return ::testing::TempDir() + "hostsim_project_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector and no error, which the tests use to show
// that nothing was written.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opening for output truncates the file, so nothing of a longer earlier version remains behind the
// new bytes.
void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Two hosts are given the same three clips, numbered 0 to 2, so a project saved by the first fits
// the second. Only the global setup has run; each test sets up the sequences it needs, and clips
// without one take no part in the project.
struct ProjectFixture : ::testing::Test {
  void SetUp() override {
    for (HostSim* h : {&first, &second}) {
      h->setEntryPoint(probe::probeEntry);
      GeneratedClipSettings settings;
      settings.width = 8;
      settings.height = 8;
      settings.frames = 2;
      h->addGeneratedClip(settings);
      h->addGeneratedClip(settings);
      h->addGeneratedClip(settings);
      ASSERT_EQ(h->globalSetup(), 0);
    }
  }
  void TearDown() override { std::remove(path.c_str()); }
  HostSim first;
  HostSim second;
  std::string path = tempPath("a.prj");
};

TEST_F(ProjectFixture, SaveFlattensAndLoadRestores) {
  ASSERT_EQ(first.sequenceSetup(0), 0);
  ASSERT_EQ(first.sequenceSetup(2), 0);
  std::vector<uint8_t> edited = first.sequenceBytes(2);
  // The changed byte sets clip 2 apart from what a plain setup produces, so the second host can
  // only have got it from the file.
  edited[5] = 'Z';
  first.setSequenceBytes(2, edited);
  std::string error;
  ASSERT_TRUE(first.saveProject(path, &error)) << error;
  std::vector<int32_t> cmds;
  for (const CommandRecord& r : first.commandLog()) cmds.push_back(r.cmd);
  // One global setup (1) and two sequence setups (5), then the save: both clips are flattened (7)
  // before either is set up again (6). Changing the bytes sends the effect no command.
  EXPECT_EQ(cmds, (std::vector<int32_t>{1, 5, 5, 7, 7, 6, 6}));

  ASSERT_TRUE(second.sequenceSetup(0) == 0);  // replaced by the project's block
  ASSERT_TRUE(second.loadProject(path, &error)) << error;
  EXPECT_EQ(second.sequenceBytes(0), first.sequenceBytes(0));
  EXPECT_EQ(second.sequenceBytes(2), edited);
  // Clip 1 was never set up, so the project holds no entry for it and loading must not invent one.
  EXPECT_TRUE(second.sequenceBytes(1).empty());
  EXPECT_EQ(second.lastCommand().cmd, cmdSequenceResetup);
  EXPECT_EQ(second.lastCommand().result, 0);
  std::string why;
  EXPECT_TRUE(second.balanced(&why)) << why;
  // One handle for each restored clip. A third would mean that the block clip 0 had before the
  // load was not released.
  EXPECT_EQ(second.counters().handlesHeld, 2);
}

// The probe, with a flatten that fails for sequence data of a foreign size.
int32_t strictFlattenEntry(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output,
                           void* extra) {
  // The size is asked through the host's own handle functions. Every other command, and a flatten
  // of the usual size, goes on to the probe unchanged.
  if (cmd == cmdSequenceFlatten && in->utils.get_handle_size(in->sequence_data) != probe::kSequenceSize) {
    return errInternalStructDamaged;
  }
  return probe::probeEntry(cmd, in, out, params, output, extra);
}

TEST_F(ProjectFixture, FailedFlattenRestoresTheClipsFlattenedBefore) {
  first.setEntryPoint(strictFlattenEntry);
  ASSERT_EQ(first.sequenceSetup(0), 0);
  ASSERT_EQ(first.sequenceSetup(1), 0);
  // 100 bytes is not the probe's size, so clip 1 fails to flatten after clip 0 has already
  // succeeded.
  first.setSequenceBytes(1, std::vector<uint8_t>(100, 1));
  // Drops the setup commands so that the log below holds only what the save sent.
  first.clearCommandLog();
  std::string error;
  EXPECT_FALSE(first.saveProject(path, &error));
  EXPECT_NE(error.find("clip 1"), std::string::npos) << error;
  std::vector<std::pair<int32_t, int32_t>> calls;
  for (const CommandRecord& r : first.commandLog()) calls.push_back({r.cmd, r.clip});
  // Only clip 0 is set up again: the flatten of clip 1 failed, so its state was never turned into
  // the flat form. Clip 2 has no sequence and gets no call.
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {cmdSequenceFlatten, 0}, {cmdSequenceFlatten, 1}, {cmdSequenceResetup, 0}};
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(readAll(path).empty());  // nothing written
}

TEST_F(ProjectFixture, DamagedFilesAreRefusedWithoutChanges) {
  ASSERT_EQ(first.sequenceSetup(1), 0);
  std::string error;
  ASSERT_TRUE(first.saveProject(path, &error)) << error;
  const std::vector<uint8_t> good = readAll(path);
  // A 12-byte file header, a 12-byte entry header and 128 bytes of data. The offsets used for the
  // damage below rest on this layout.
  ASSERT_EQ(good.size(), 12u + 12u + 128u);
  ASSERT_EQ(second.sequenceSetup(1), 0);
  std::vector<uint8_t> before = second.sequenceBytes(1);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  // One byte too few here and one too many below: the length has to match the entries exactly.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> hugeEntry = good;
  // Past the file header and the 4-byte clip number lies the 8-byte size, lowest byte first, so
  // its byte 7 is the highest.
  hugeEntry[12 + 4 + 7] = 0x7F;  // a size of about 2^63
  std::vector<uint8_t> manyEntries = good;
  // The last byte of the file header. Raising it claims far more entries than the file can hold.
  manyEntries[11] = 0x10;
  std::vector<uint8_t> noClip = good;
  // The file itself is well formed here, so the load must also check clip numbers against the
  // clips the host has.
  noClip[12] = 9;  // clip 9 does not exist
  const Case cases[] = {{"magic", badMagic},       {"truncated", truncated},
                        {"trailing", trailing},    {"hugeEntry", hugeEntry},
                        {"manyEntries", manyEntries}, {"noClip", noClip},
                        {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(path, c.bytes);
    // Cleared so that a message left from the previous case cannot pass for this one's.
    error.clear();
    EXPECT_FALSE(second.loadProject(path, &error));
    EXPECT_FALSE(error.empty());
    // The same host takes every damaged file in turn, so a change made by one of them would also
    // show in the cases after it.
    EXPECT_EQ(second.sequenceBytes(1), before);
  }
  EXPECT_FALSE(second.loadProject(tempPath("missing.prj"), &error));
  EXPECT_NE(error.find("missing.prj"), std::string::npos);
}

TEST_F(ProjectFixture, FailedSaveIsReportedAndStatesComeBack) {
  ASSERT_EQ(first.sequenceSetup(0), 0);
  std::string error;
  const vvtest::UnusablePath unusable;
  const std::string unwritable = unusable.underFile("p.prj");
  EXPECT_FALSE(first.saveProject(unwritable, &error));
  EXPECT_NE(error.find(unwritable), std::string::npos);
  // The states were restored after the flatten all the same.
  EXPECT_EQ(first.lastCommand().cmd, cmdSequenceResetup);
  // Here the file class is used without a host, so clip 4 is accepted although no such clip
  // exists. The entry without bytes must come back as an entry and not be dropped.
  ProjectFile file;
  file.entries.push_back({0, {1, 2, 3}});
  file.entries.push_back({4, {}});
  ASSERT_TRUE(file.write(path, &error));
  ProjectFile back;
  ASSERT_TRUE(back.read(path, &error)) << error;
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(back.entries[1].clip, 4);
  EXPECT_TRUE(back.entries[1].bytes.empty());
}

// The project's folder runs full: the save fails with the system's reason,
// the old project stays whole and nothing is left beside it.
VV_TEST_CHILD(project_on_full_disk) {
  // A string cannot be built from the null that getenv returns for an unset variable, so the
  // parent must set it before starting the child. Each failing step below returns a code of its
  // own, 10 to 14, which tells the parent where it stopped.
  const std::string folder = std::getenv("VV_FULL_DISK_FOLDER");
  vvtest::FullDisk disk(folder, 0);
  const std::string path = folder + "/clip.prj";
  ProjectFile old;
  old.entries.push_back({0, std::vector<uint8_t>(300, 7)});
  std::string error;
  if (!old.write(path, &error)) return 10;
  const std::vector<uint8_t> before = readAll(path);
  if (!disk.runFull(before.size())) return 11;
  ProjectFile next;
  // Much larger than the old project of 300 data bytes, so it cannot fit in the space the old one
  // took.
  next.entries.push_back({0, std::vector<uint8_t>(20000, 9)});
  const bool written = next.write(path, &error);
  // Printed before the checks, so the parent can show the state and the error text whichever check
  // fails.
  std::printf("mounted=%d written=%d error=%s\n", disk.mounted() ? 1 : 0, written ? 1 : 0, error.c_str());
  if (written) return 12;
  // Either system message will do, the one for a full disk or the one for a file over its size
  // limit, but the project's path must be in it too.
  if (error.find(path) == std::string::npos ||
      (error.find("No space left") == std::string::npos && error.find("too large") == std::string::npos))
    return 13;
  if (readAll(path) != before) return 14;
  return 0;
}

TEST(ProjectFileOnFullDisk, FailedSaveKeepsTheOldProject) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/vv_project_full_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Must come before runChild, as the child learns the folder from the environment it inherits.
  setenv("VV_FULL_DISK_FOLDER", pattern, 1);
  int exitCode = -1;
  const std::string output = vvtest::runChild("project_on_full_disk", &exitCode);
  EXPECT_EQ(exitCode, 0) << output;
  // The old project is still there after a passing run and has to go before rmdir can remove the
  // folder.
  std::remove((std::string(pattern) + "/clip.prj").c_str());
  rmdir(pattern);
}

}  // namespace

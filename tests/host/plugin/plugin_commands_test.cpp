// The real plug-in, loaded with dlopen by the stand-in host: global set-up
// and set-down, the refused host, unused commands, the dynamic-flags query
// and the parameter lists.
#include <gtest/gtest.h>

#include <elf.h>

#include <QSettings>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/hostapi/host_api.h"
#include "tests/host/plugin/plugin_test_fixtures.h"
#include "tools/hostsim/host_sim.h"

namespace {

using vvtest::PluginTestEnvironment;

// The tests see the plug-in through what the host recorded: return codes, the last command's
// output, counters and parameter updates. A failed load is a fatal failure in SetUp, so gtest
// skips the test body.
class PluginCommandsTest : public vvtest::BalancedHostTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.loadPlugin(VV_PLUGIN_PATH, &error)) << error;
  }
};

// The symbols a shared library defines for others (its dynamic symbol
// table's global and weak definitions); empty when the file is no 64-bit ELF.
std::vector<std::string> exportedSymbols(const std::string& path) {
  // Read whole (not a character at a time: the plug-in is large, and the
  // checked builds do not optimise the test's own code).
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so the position is the file size. A missing file gives 0,
  // which later fails the header check and yields an empty list.
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
  std::vector<char> bytes(size > 0 ? static_cast<size_t>(size) : 0);
  file.seekg(0);
  // A short read discards everything, so no table is parsed from partly filled bytes.
  if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) bytes.clear();
  std::vector<std::string> names;
  // Written as a subtraction because offset + size could wrap around for a damaged header. With
  // 100 bytes, offset 90 and size 20, the first test passes but 20 <= 10 fails.
  auto fits = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
  if (!fits(0, sizeof(Elf64_Ehdr))) return names;
  Elf64_Ehdr header;
  // Copied out instead of cast in place, since the byte buffer promises no alignment for the ELF
  // structures. The sections and symbols are handled the same way.
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr))) {
    return names;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& table : sections) {
    // For a dynamic symbol table, sh_link is the section index of its string table, so it is
    // checked before it is used as an index below.
    if (table.sh_type != SHT_DYNSYM || table.sh_link >= sections.size() || !fits(table.sh_offset, table.sh_size)) {
      continue;
    }
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (!fits(strings.sh_offset, strings.sh_size)) continue;
    // The bound covers a whole entry, so a trailing fragment is ignored: with 24-byte entries and
    // a size of 50, those at 0 and 24 are read and the loop stops at 48.
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + table.sh_offset + at, sizeof symbol);
      const int bind = ELF64_ST_BIND(symbol.st_info);
      // Undefined symbols are imports and local ones are invisible to other libraries, so both are
      // left out. GNU unique symbols count as exports, since g++ uses them for such things as
      // static members of templates.
      if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) ||
          symbol.st_name >= strings.sh_size) {
        continue;
      }
      const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
      // The length is capped at the end of the string table, so a name without a terminator cannot
      // run past it.
      names.emplace_back(name, strnlen(name, strings.sh_size - symbol.st_name));
    }
  }
  return names;
}

// Nothing of the engine, the toolkit or the standard library leaks out to
// clash with the host's own copies.
TEST(PluginLibrary, ExportsOnlyTheEntryFunction) {
  // The whole list is compared, so an unreadable library, which gives an empty list, fails just as
  // an extra symbol does.
  EXPECT_EQ(exportedSymbols(VV_PLUGIN_PATH), std::vector<std::string>{"EntryPointFunc"});
}

struct Version {
  int16_t major, minor;
};

std::string versionText(Version v) { return std::to_string(v.major) + "." + std::to_string(v.minor); }

TEST_F(PluginCommandsTest, GlobalSetupReportsVersionFlagsAndRegistersOnEveryHostVersion) {
  for (Version v : {Version{13, 1}, Version{13, 2}, Version{13, 9}}) {
    SCOPED_TRACE(versionText(v));
    host.setApiVersion(v.major, v.minor);
    ASSERT_EQ(host.globalSetup(), 0);
    // Taken before set-down, which is a command of its own with its own record.
    CommandRecord r = host.lastCommand();
    EXPECT_EQ(r.myVersion, 0x200001u);
    EXPECT_EQ(r.outFlags, 0x2000032u);
    EXPECT_EQ(r.outFlags2, 0x329409u);
    EXPECT_EQ(host.registeredName(), "Tessivo v4 ");
    EXPECT_EQ(host.globalSetdown(), 0);
  }
}

TEST_F(PluginCommandsTest, RefusedUtilitySuiteFailsTheSetupAndLeavesNothingBehind) {
  // The failure must come back as 516 with nothing registered and with any suite acquired up to
  // then released again. No set-down follows, since the set-up did not succeed.
  host.refuseSuite(kAegpUtilitySuite, kAegpUtilitySuiteVersion7);
  EXPECT_EQ(host.globalSetup(), 516);
  EXPECT_EQ(host.registeredName(), "");
  EXPECT_TRUE(host.unreleasedSuites().empty());

  // A later set-up starts the system afresh and registers.
  host.clearInjections();
  EXPECT_EQ(host.globalSetup(), 0);
  EXPECT_EQ(host.registeredName(), "Tessivo v4 ");
  EXPECT_EQ(host.globalSetdown(), 0);
}

TEST_F(PluginCommandsTest, RegistrationErrorOfTheHostIsPassedBack) {
  HostInjection failure;
  // 33 differs from the plug-in's own 515 and 516, so the test passes only if the host's number
  // comes back unchanged.
  failure.error = 33;
  host.inject(HostCallback::RegisterWithAEGP, failure);
  EXPECT_EQ(host.globalSetup(), 33);
  EXPECT_TRUE(host.unreleasedSuites().empty());
  host.clearInjections();
  EXPECT_EQ(host.globalSetup(), 0);
  EXPECT_EQ(host.globalSetdown(), 0);
}

TEST_F(PluginCommandsTest, SetdownSavesThePreferencesIntoThePortableSettingsFile) {
  const std::string file = PluginTestEnvironment::settingsFile();
  // The old count is kept just for the failure message; no check depends on it.
  int before = QSettings(QString::fromStdString(file), QSettings::IniFormat).value("StartCount", 0).toInt();
  // With the file gone, whatever is read back below must have been written by this set-up and
  // set-down.
  std::filesystem::remove(file);

  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.globalSetdown(), 0);

  ASSERT_TRUE(std::filesystem::exists(file));
  QSettings stored(QString::fromStdString(file), QSettings::IniFormat);
  // The start count survives only in the file that was removed, so it restarts.
  EXPECT_EQ(stored.value("StartCount").toInt(), 1) << "was " << before;
  // Written only by the preferences' save; the defaults pair gives theme 1.
  EXPECT_EQ(stored.value("ColorTheme").toInt(), 1);
  // The shell found the plug-in's own file.
  EXPECT_TRUE(stored.value("LastBundlePath").toString().endsWith("VornVideo4.so"))
      << stored.value("LastBundlePath").toString().toStdString();

  // The second round finds the file written by the first, so the count goes from 1 to 2. This
  // shows that it is read back as well as stored.
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.globalSetdown(), 0);
  EXPECT_EQ(QSettings(QString::fromStdString(file), QSettings::IniFormat).value("StartCount").toInt(), 2);
}

TEST_F(PluginCommandsTest, RefusedHostGets515ForEveryCommandAndNothingChanges) {
  host.setHostId(kHostIdRefused);
  int32_t clip = host.addGeneratedClip(GeneratedClipSettings{});
  // The three render commands go through the host's own helpers, while the others are sent
  // directly. The refusal must come first in each case, even for global set-up and sequence
  // set-up.
  for (int32_t cmd = 0; cmd <= 30; ++cmd) {
    SCOPED_TRACE(cmd);
    if (cmd == cmdRender) {
      EXPECT_EQ(host.renderPlain(clip, 0), 515);
    } else if (cmd == cmdSmartPreRender) {
      EXPECT_EQ(host.smartPreRender(clip, 0), 515);
    } else if (cmd == cmdSmartRender) {
      EXPECT_EQ(host.smartRender(clip, 0), 515);
    } else {
      EXPECT_EQ(host.call(cmd, clip), 515);
    }
    CommandRecord r = host.lastCommand();
    EXPECT_EQ(r.myVersion, 0u);
    EXPECT_EQ(r.outFlags, 0u);
    EXPECT_EQ(r.numParams, 0);
    EXPECT_EQ(r.returnMessage, "");
  }
  // Compared with zero and not with an earlier reading, because no command of this test was
  // accepted and so none may have acquired anything.
  BalanceCounters c = host.counters();
  EXPECT_EQ(c.suitesAcquired, 0);
  EXPECT_EQ(c.handlesAllocated, 0);
  EXPECT_EQ(c.paramCheckouts, 0);
  EXPECT_EQ(host.sequenceHandle(clip), nullptr);
  EXPECT_EQ(host.registeredName(), "");
  EXPECT_TRUE(host.addedParams().empty());
  EXPECT_TRUE(host.paramUiUpdates().empty());
}

TEST_F(PluginCommandsTest, UnusedCommandsAnswerZeroAndChangeNothing) {
  ASSERT_EQ(host.globalSetup(), 0);
  int32_t clip = host.addGeneratedClip(GeneratedClipSettings{});
  BalanceCounters before = host.counters();
  // Besides unused numbers inside the command range, the list has 31, 1000 and -1, so values
  // outside it must also be answered with 0 instead of an error.
  for (int32_t cmd : {2, 10, 12, 15, 16, 17, 19, 20, 21, 22, 25, 26, 31, 1000, -1}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(host.call(cmd, clip), 0);
    CommandRecord r = host.lastCommand();
    EXPECT_EQ(r.myVersion, 0u);
    EXPECT_EQ(r.outFlags, 0u);
    EXPECT_EQ(r.outFlags2, 0u);
    EXPECT_EQ(r.numParams, 0);
    EXPECT_EQ(r.returnMessage, "");
    EXPECT_TRUE(r.changedParams.empty());
  }
  // The counts are compared with those taken after global set-up, which may itself have acquired
  // suites.
  BalanceCounters after = host.counters();
  EXPECT_EQ(after.suitesAcquired, before.suitesAcquired);
  EXPECT_EQ(after.handlesAllocated, before.handlesAllocated);
  EXPECT_EQ(after.paramCheckouts, before.paramCheckouts);
  EXPECT_EQ(host.sequenceHandle(clip), nullptr);
  EXPECT_TRUE(host.paramUiUpdates().empty());
  EXPECT_EQ(host.globalSetdown(), 0);
}

TEST_F(PluginCommandsTest, DynamicFlagsFollowTheHostVersion) {
  const uint32_t bit20 = kOutFlag2OutputNotCachedAsFinal;
  const uint32_t others = 0x329409u & ~bit20;  // what global set-up reported, bit 20 aside
  struct Case {
    Version version;
    uint32_t in;
    uint32_t out;
  };
  // Processing is enabled here: 13.2 to 13.8 clear the bit, 13.9 and later
  // always clear it, older hosts keep what they passed in.
  const Case cases[] = {
      {{13, 1}, others | bit20, others | bit20}, {{13, 1}, others, others},
      {{12, 9}, others | bit20, others | bit20}, {{13, 0}, bit20, bit20},
      {{13, 2}, others | bit20, others},         {{13, 5}, others | bit20, others},
      {{13, 8}, bit20, 0},                       {{13, 9}, others | bit20, others},
      {{14, 0}, bit20, 0},
  };
  ASSERT_EQ(host.globalSetup(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(versionText(c.version) + " in " + std::to_string(c.in));
    // The version changes while a single global set-up stays in force, so the answer has to follow
    // the version passed with each query, not one remembered from set-up.
    host.setApiVersion(c.version.major, c.version.minor);
    uint32_t out = ~0u;
    EXPECT_EQ(host.queryDynamicFlags(-1, c.in, &out), 0);
    EXPECT_EQ(out, c.out);
  }
  EXPECT_EQ(host.globalSetdown(), 0);
}

// The position in the expected list also fixes the id, so there is no field for it. buttonText is
// compared for buttons only and is null for the data parameters.
struct ExpectedParam {
  int32_t type;
  const char* name;
  const char* buttonText;
  int32_t flags;
  int32_t uiFlags;
};

void expectParams(const std::vector<RecordedParam>& params, const std::vector<ExpectedParam>& expected) {
  // A fatal failure leaves just this helper, not the calling test. It keeps the loop from indexing
  // past the end of the shorter list.
  ASSERT_EQ(params.size(), expected.size());
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(params[i].def.param_type, expected[i].type);
    EXPECT_EQ(params[i].name, expected[i].name);
    // Ids start at 1, so the first added parameter has id 1 and the third has id 3.
    EXPECT_EQ(params[i].def.uu.id, static_cast<int32_t>(i + 1));
    EXPECT_EQ(params[i].def.flags, expected[i].flags);
    EXPECT_EQ(params[i].def.ui_flags, expected[i].uiFlags);
    if (expected[i].type == ptButton) {
      EXPECT_EQ(params[i].buttonText, expected[i].buttonText);
    } else {
      EXPECT_EQ(params[i].def.u.arbitrary.default_value, nullptr);  // no default data
    }
  }
}

TEST_F(PluginCommandsTest, ParameterListsByHostVersion) {
  // Both versions add three parameters. Below 13.2 all are hidden data placeholders; from 13.2 the
  // second and third become visible buttons with the same ids.
  const int32_t hidden = kParamUiFlagNoEcwUi | kParamUiFlagInvisible;
  const ExpectedParam data{ptArbitraryData, ".", nullptr, 0, hidden};

  host.setApiVersion(13, 1);
  ASSERT_EQ(host.paramsSetup(), 0);
  // Three parameters are added but four are reported, because the host counts the effect's input
  // layer as parameter 0.
  EXPECT_EQ(host.lastCommand().numParams, 4);
  expectParams(host.addedParams(), {data, data, data});

  host.setApiVersion(13, 2);
  ASSERT_EQ(host.paramsSetup(), 0);
  EXPECT_EQ(host.lastCommand().numParams, 4);
  expectParams(host.addedParams(), {data,
                                    {ptButton, "< Not Ready >", " Prepare... ", kParamFlagSupervise, 0},
                                    {ptButton, "Filter Settings:", " Adjust... ", kParamFlagSupervise, 0}});
}

TEST_F(PluginCommandsTest, ParameterSetupPassesBackTheHostsError) {
  HostInjection failure;
  failure.error = 4;
  // The first AddParam goes through and the second fails with 4. The parameter count must then
  // stay at 0, even though one parameter was already added.
  failure.skip = 1;
  host.inject(HostCallback::AddParam, failure);
  EXPECT_EQ(host.paramsSetup(), 4);
  EXPECT_EQ(host.lastCommand().numParams, 0);
}

TEST_F(PluginCommandsTest, ParameterInterfaceUpdateAndItsRefusedSuite) {
  // The status and settings buttons exist from 13.2 on, so an older version would leave nothing to
  // rename or disable here.
  host.setApiVersion(13, 2);
  ASSERT_EQ(host.globalSetup(), 0);
  ASSERT_EQ(host.paramsSetup(), 0);
  int32_t clip = host.addGeneratedClip(GeneratedClipSettings{});
  ASSERT_EQ(host.sequenceSetup(clip), 0);

  // A new clip has no ready profile: the status is renamed and the settings
  // button disabled once.
  host.clearParamUiUpdates();
  EXPECT_EQ(host.updateParamsUi(clip), 0);
  std::vector<ParamUiUpdate> updates = host.paramUiUpdates();
  ASSERT_EQ(updates.size(), 2u);
  // Index 2 is the status button and index 3 the settings button, counted with the input layer at
  // 0.
  EXPECT_EQ(updates[0].index, 2);
  EXPECT_EQ(updates[0].param.name, "< Profile Not Ready >");
  EXPECT_EQ(updates[1].index, 3);
  // The flag is checked in the update that was sent and then in the parameter the host now holds,
  // so the update must also have taken effect.
  EXPECT_NE(updates[1].param.def.ui_flags & kParamUiFlagDisabled, 0);
  EXPECT_NE(host.currentParam(clip, 3).def.ui_flags & kParamUiFlagDisabled, 0);

  // A refused suite is reported and answers 0.
  host.clearParamUiUpdates();
  host.refuseSuite(kParamUtilsSuite, kParamUtilsSuiteVersion2);
  // The failure travels in the message and the display flag, not in the return code, and no
  // partial update may have been sent.
  EXPECT_EQ(host.updateParamsUi(clip), 0);
  EXPECT_EQ(host.lastCommand().returnMessage, "Not able to acquire AEFX Suite.");
  EXPECT_NE(host.lastCommand().outFlags & kOutFlagDisplayErrorMessage, 0u);
  EXPECT_TRUE(host.paramUiUpdates().empty());
  // Lifted before the set-downs, so that they run with the suite available again.
  host.clearInjections();

  EXPECT_EQ(host.sequenceSetdown(clip), 0);
  EXPECT_EQ(host.globalSetdown(), 0);
}

// The second call shows that the first left the toolkit in a state from which it can start again,
// and the set-down that both still let the plug-in close normally.
TEST_F(PluginCommandsTest, AboutBringsTheToolkitUpAndDownAgain) {
  ASSERT_EQ(host.globalSetup(), 0);
  EXPECT_EQ(host.about(), 0);
  EXPECT_EQ(host.about(), 0);
  EXPECT_EQ(host.globalSetdown(), 0);
}

}  // namespace

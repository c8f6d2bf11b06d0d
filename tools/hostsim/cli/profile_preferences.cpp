/*
 * Explains in words why a noise profile was not used, either the default one named in the
 * preferences or the one stored in a project's sequence data. Each function runs its checks from
 * the outside in and returns at the first that fails, so a later check can rely on the earlier
 * ones. When all pass, the profile reads and is ready, and the text says that the effect did not
 * take it. The results are pieces of a sentence, without a final full stop, for the caller to
 * build into its message. Nothing is written to the preferences or the block.
 */
#include "profile_preferences.h"

#include "engine/profiles/noise_profile.h"
#include "host/sequence_data.h"

#include <QSettings>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Why a profile file that loadFromFile refused does not read.
std::string profileFileReason(const std::string& path, int code) {
  // The file system is asked before the reader's code is used, since a missing, empty or
  // unreadable file has a plainer reason than the code gives. The code decides only for a regular,
  // non-empty file that may be read.
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_size == 0) return "the file is empty";
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  switch (code) {
    case 1:
      return "it cannot be opened";
    case 2:
      return "it is damaged (a read or format error)";
    case 3:
      return "it is not a noise profile file";
    case 4:
      return "it was made by a version too old to read";
    case 5:
      return "it was made by a newer version";
    case 6:
      return "it is an older profile without sample planes";
    default:
      return "the profile reader failed with " + std::to_string(code);
  }
}

}  // namespace

std::string describeDefaultProfile() {
  const char* folder = std::getenv("VV4AE_PATH");
  if (!folder) return "VV4AE_PATH is not set, so the host cannot tell which default profile the preferences name";
  // A variable that is set but empty stands for the current folder; only an unset one ends the
  // search above.
  const std::string base = *folder ? folder : ".";
  struct stat st{};
  if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "VV4AE_PATH names no folder (" + quoted(base) + "), so the preferences name no default profile";
  }
  const std::string ini = base + "/Settings.ini";
  // QSettings treats a missing file as empty settings without an error, so without this test the
  // message would blame a missing DefProfileMethod instead.
  if (stat(ini.c_str(), &st) != 0) {
    return "the preferences " + quoted(ini) + " cannot be read (" + std::strerror(errno) +
           "), so they name no default profile";
  }
  if (access(ini.c_str(), R_OK) != 0) {
    return "the preferences " + quoted(ini) + " cannot be read (" + std::strerror(errno) + ")";
  }
  QSettings settings(QString::fromLocal8Bit(ini.c_str()), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) {
    return "the preferences " + quoted(ini) + " are not a readable settings file";
  }
  bool numeric = false;
  const int method = settings.value(QStringLiteral("DefProfileMethod")).toInt(&numeric);
  // Only the number 3 leads on to a file name. The text "3" from the file converts and passes;
  // "abc" clears numeric and is quoted in the message, and an absent key is reported as "missing".
  if (!settings.contains(QStringLiteral("DefProfileMethod")) || !numeric || method != 3) {
    const std::string value = settings.contains(QStringLiteral("DefProfileMethod"))
                                  ? settings.value(QStringLiteral("DefProfileMethod")).toString().toStdString()
                                  : std::string("missing");
    return "the preferences " + quoted(ini) + " name no default profile (DefProfileMethod is " + value +
           "; 3 names the file in DefaultNoiseProfile)";
  }
  const QVariant named = settings.value(QStringLiteral("DefaultNoiseProfile"));
  // QSettings reads an unquoted INI value with a comma as a list, not a string. Such a value, like
  // an absent one, gives an empty path and the message below rather than a wrong file name.
  const std::string path = named.userType() == QMetaType::QString ? named.toString().toLocal8Bit().toStdString() : "";
  if (path.empty()) {
    return "the preferences " + quoted(ini) + " have DefProfileMethod=3 but name no DefaultNoiseProfile file";
  }
  const std::string naming = "the preferences " + quoted(ini) + " name the default profile " + quoted(path);
  auto profile = std::make_unique<NoiseProfile>();
  bool rebuild = false;
  // The loader wants a place for its rebuild flag, but the description does not depend on it.
  const int code = profile->loadFromFile(path.c_str(), &rebuild);
  if (code != 0) return naming + ", which does not read (" + profileFileReason(path, code) + ")";
  // Reading without an error is not enough: a profile can load and still hold no finished
  // analysis, so ready is tested separately.
  if (profile->ready != 1) return naming + ", which reads but holds no finished analysis (not ready)";
  return naming + ", which reads and is ready; the effect did not take it";
}

std::string describeProjectProfile(const std::vector<uint8_t>& block) {
  // The effect's block layout: the profile area lies behind the state pointer.
  constexpr size_t kAreaOffset = offsetof(SequenceData, profileArea), kAreaBytes = kProfileAreaBytes;
  // Checked before a pointer into the block is formed, because the offset and length of the
  // profile area hold only for a block of exactly this size.
  if (block.size() != size_t(kSequenceDataBytes)) return "whose sequence data is not one block of the effect";
  const uint8_t* area = block.data() + kAreaOffset;
  bool empty = true;
  // Stops at the first byte that is not zero. An area of zeros only is told apart here, so that it
  // is reported as no stored profile and not as a reader failure.
  for (size_t i = 0; i < kAreaBytes && empty; ++i) empty = area[i] == 0;
  if (empty) return "which stores no profile for the clip";
  auto profile = std::make_unique<NoiseProfile>();
  bool rebuild = false;
  const int code = profile->readFromBuffer(area, int64_t(kAreaBytes), &rebuild);
  // The codes mean the same as in profileFileReason. Code 1, a file that cannot be opened, has no
  // case for a buffer and would be reported by number in the default branch.
  switch (code) {
    case 0:
      return profile->ready == 1 ? "whose profile area reads and is ready; the effect did not take it"
                                 : "whose profile area reads but holds no finished analysis (not ready)";
    case 2:
      return "whose profile area does not read: it is damaged (a read or format error)";
    case 3:
      return "whose profile area holds no noise profile";
    case 4:
      return "whose profile area holds a profile of a version too old to read";
    case 5:
      return "whose profile area holds a profile of a newer version";
    case 6:
      return "whose profile area holds an older profile without sample planes";
    default:
      return "whose profile area does not read (the profile reader failed with " + std::to_string(code) + ")";
  }
}

#pragma once
// Shared set-up of the task-layer tests: a Qt core application without a
// display, the task meta-types, a measured noise profile made once per
// program, noisy frames, and a VEThread run to its end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "host/task/bool.h"
#include "host/task/ve_thread.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"

namespace task_fixtures {

class TaskTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("CI", "true", 1);
    static int argc = 1;
    static char name[] = "task_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
    registerBoolMetaType();
    engine_fixtures::useVectorPaths();
    processorInfo.cpuWorkerCount = 2;
    processorInfo.analysisWorkerCount = 2;
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};

inline ::testing::Environment* const kTaskTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new TaskTestEnvironment);

// The analysis's profile of the frames' noise, with corrections that let the
// block measurement of the automatic fine-tune work. The measurement is
// deterministic, so the test programs (one process per test case under
// ctest) share one profile file beside them, written whole under a
// temporary name and then renamed.
inline const NoiseProfile& measuredProfile() {
  static NoiseProfile* profile = [] {
    auto* p = new NoiseProfile;
    const std::string shared =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "task_test_profile_v1.dnp").string();
    bool rebuild = false;
    if (p->loadFromFile(shared.c_str(), &rebuild) != 0 || p->ready != 1 || rebuild) {
      engine_fixtures::makeProfile(*p);
      const std::string temporary = shared + "." + std::to_string(getpid());
      if (p->saveToFile(temporary.c_str(), false) == 0) std::rename(temporary.c_str(), shared.c_str());
    }
    engine_fixtures::allowBlockMeasurement(*p);
    return p;
  }();
  return *profile;
}

// Factory settings with the temporal filter off (the spatial filter alone).
inline FilterSettings spatialSettings() { return engine_fixtures::spatialFactorySettings(); }

// Waits for the thread and delivers what it queued for this thread.
inline void finish(VEThread& thread) {
  ASSERT_TRUE(thread.wait(120000));
  QCoreApplication::processEvents();
}

}  // namespace task_fixtures

#pragma once
// Base of the test suites that share one measured profile, made once for the
// suite, and change the processor settings, which are restored after each
// test.
#include <gtest/gtest.h>

#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

namespace engine_fixtures {

class SharedProfileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    profile_ = new NoiseProfile;
    makeProfile(*profile_);
  }
  static void TearDownTestSuite() {
    delete profile_;
    profile_ = nullptr;
  }
  void SetUp() override { saved_ = processorInfo; }
  void TearDown() override { processorInfo = saved_; }

  static inline NoiseProfile* profile_ = nullptr;
  ProcessorInfo saved_;
};

}  // namespace engine_fixtures

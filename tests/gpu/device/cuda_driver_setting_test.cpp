// VV_CUDA_DRIVER names the driver library, read once when the driver is
// first needed. Each case runs in a process of its own (one per test under
// ctest), so the first load is the case's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if VV_WITH_CUDA

#include "gpu/device/cuda_driver.h"
#include "gpu/device/gpu_log_text.h"
#include "tools/cudastandin/cuda_standin_control.h"
#include "tests/support/unusable_path.h"

TEST(CudaDriverSetting, NamesTheLibraryReadOnce) {
  setenv("VV_CUDA_DRIVER", VV_CUDA_STANDIN_PATH, 1);
  standinReset();
  standinSetDriverVersion(6050);
  GPULogText log;
  EXPECT_TRUE(initCudaDriver(&log));
  EXPECT_STREQ(cudaDriverLibrary(), VV_CUDA_STANDIN_PATH);
  // A later change of the setting is not read.
  const vvtest::UnusablePath unusable;
  setenv("VV_CUDA_DRIVER", unusable.missing("driver.so").c_str(), 1);
  EXPECT_NE(cudaDriver(), nullptr);
  EXPECT_STREQ(cudaDriverLibrary(), VV_CUDA_STANDIN_PATH);
  unsetenv("VV_CUDA_DRIVER");
}

TEST(CudaDriverSetting, MissingFileNamedInTheLog) {
  const vvtest::UnusablePath unusable;
  const std::string missing = unusable.missing("driver.so");
  setenv("VV_CUDA_DRIVER", missing.c_str(), 1);
  GPULogText log;
  EXPECT_FALSE(initCudaDriver(&log));
  EXPECT_EQ(std::string(log.text()),
            "Looking for NVIDIA CUDA-capable devices...\nFailed to load CUDA driver (\"" + missing + "\")\n"
            "If you use an NVIDIA card, please install the latest CUDA driver from NVIDIA.\n");
  unsetenv("VV_CUDA_DRIVER");
}

#else

TEST(CudaDriverSetting, LeftOutWithoutTheToolkitHeader) { GTEST_SKIP() << "built without cuda.h"; }

#endif

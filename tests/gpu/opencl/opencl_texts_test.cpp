// The texts of the OpenCL layer that need no OpenCL: version texts, the
// model table, result names and the platform settings.
#include <gtest/gtest.h>

#include <string>

#include "gpu/device/opencl_api.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/device/opencl_texts.h"

namespace {

// Expected results of one parse. The date packs as year * 10000 + month * 100 + day and the time
// as hour * 10000 + minute * 100 + second, so Apr 18 2018 gives 20180418 and 20:49:24 gives
// 204924.
struct VersionCase {
  const char* text;
  int32_t major, minor, date, time;
};

TEST(OpenCLVersionText, ReadsNumbersAndBuildStamp) {
  // The blank after the minor number decides whether the version counts at all. A build stamp that
  // does not fit costs only date and time, and an unknown month such as "Foo" counts as month 0,
  // hence 20180018.
  const VersionCase cases[] = {
      {"OpenCL 1.2 (Apr 18 2018 20:49:24)", 1, 2, 20180418, 204924},
      // A single-digit day padded with a blank.
      {"OpenCL 1.2 (Apr  8 2018 20:49:24)", 1, 2, 20180408, 204924},
      // A time before 10 o'clock loses its leading zero.
      {"OpenCL 1.2 (Dec 31 2017 09:05:07)", 1, 2, 20171231, 90507},
      {"OpenCL 1.0 (Jan  1 2009 00:00:00)", 1, 0, 20090101, 0},
      {"OpenCL 1.1 (Foo 18 2018 20:49:24)", 1, 1, 20180018, 204924},
      // No parenthesis, five fields, seven fields: only the version.
      {"OpenCL 1.2 ", 1, 2, 0, 0},
      {"OpenCL 1.2 (Apr 18 2018 20:49)", 1, 2, 0, 0},
      {"OpenCL 1.2 (Apr 18 2018 20:49:24 x86)", 1, 2, 0, 0},
      {"OpenCL 1.2 Apr 18 2018 20:49:24", 1, 2, 0, 0},
      // Nothing after the minor number: all four 0.
      {"OpenCL 1.2", 0, 0, 0, 0},
      {"OpenCL 12 (Apr 18 2018 20:49:24)", 0, 0, 0, 0},
      {"OpenCL 1.23456789 x", 0, 0, 0, 0},
      {"OpenCL 12345678.1 x", 0, 0, 0, 0},
      {"OpenCL C 1.2 PoCL", 0, 0, 0, 0},
      {"OpenGL 1.2 (Apr 18 2018 20:49:24)", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      // PoCL's platform and device texts.
      {"OpenCL 3.0 PoCL 3.1+debian  Linux, None+Asserts, RELOC, SPIR, LLVM 15.0.6, SLEEF, DISTRO, POCL_DEBUG", 3, 0,
       0, 0},
      {"OpenCL 3.0 PoCL HSTR: pthread-x86_64-pc-linux-gnu-haswell", 3, 0, 0, 0},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at -1 makes an expected 0 meaningful: the parser has to write all four outputs even
    // when it rejects the text.
    int32_t major = -1, minor = -1, date = -1, time = -1;
    parseOpenCLVersion(c.text, &major, &minor, &date, &time);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  // Outputs left untouched by a null text would sum to -4.
  int32_t major = -1, minor = -1, date = -1, time = -1;
  parseOpenCLVersion(nullptr, &major, &minor, &date, &time);
  EXPECT_EQ(major + minor + date + time, 0);
}

TEST(OpenCLModels, FirstMatchingTextDecides) {
  // Generation 0 is the answer for a name that no table text matches. The HD 6970M and the PoCL
  // processor name get it although both contain "AMD".
  const std::pair<const char*, int32_t> cases[] = {
      {"AMD Radeon Pro 560X Compute Engine", 7},
      {"AMD Radeon HD 6970M", 0},
      {"AMD FirePro D700 Compute Engine", 3},
      {"AMD Radeon R9 M290X", 3},  // "M290" comes first
      {"AMD Radeon R9 M395X", 5},
      {"AMD Radeon R9 M380", 4},
      {"Hawaii", 4},
      {"Radeon RX Vega 64", 8},
      {"pthread-haswell-AMD EPYC", 0},
      {"", 0},
  };
  for (const auto& [name, generation] : cases) EXPECT_EQ(openCLModelGeneration(name), generation) << name;
  // A table row with generation 0 could not be told from an unlisted model, so no row may carry
  // it.
  for (const OpenCLModel& model : supportedOpenCLModels) EXPECT_NE(model.generation, 0) << model.text;
  // The first and last rows pin the ends of the table and its count. Order matters because the
  // search stops at the first match.
  EXPECT_STREQ(supportedOpenCLModels[0].text, "HD 7950");
  EXPECT_STREQ(supportedOpenCLModels[kSupportedOpenCLModelCount - 1].text, "Vega 20");
}

TEST(OpenCLErrorNames, KnownCodesAndTheRest) {
  OpenCLApi api;
  EXPECT_STREQ(api.getErrorString(-1000), "Unknown OpenCL error");
  EXPECT_STREQ(api.getErrorString(-9999), "Unknown OpenCL error");
  EXPECT_STREQ(api.getErrorString(-30), "CL_INVALID_VALUE");
  EXPECT_STREQ(api.getErrorString(0), "CL_SUCCESS");
  EXPECT_STREQ(api.getErrorString(-19), "CL_KERNEL_ARG_INFO_NOT_AVAILABLE");
  EXPECT_STREQ(api.getErrorString(-68), "CL_INVALID_DEVICE_PARTITION_COUNT");
  // The codes jump from -19 to -30, so -20 falls into a gap and has to give the fallback text, as
  // do positive codes.
  EXPECT_STREQ(api.getErrorString(-20), "Unknown OpenCL error");
  EXPECT_STREQ(api.getErrorString(1), "Unknown OpenCL error");
}

TEST(OpenCLPlatformChoice, SettingsTexts) {
  // Null stands for a setting that is absent. vendorSet then tells the default "Apple" from a
  // vendor that was asked for.
  const OpenCLPlatformChoice unset = OpenCLPlatformChoice::fromSettings(nullptr, nullptr);
  EXPECT_EQ(unset.vendor, "Apple");
  EXPECT_FALSE(unset.vendorSet);
  EXPECT_EQ(unset.deviceType, static_cast<cl_device_type>(CL_DEVICE_TYPE_GPU));
  const OpenCLPlatformChoice pocl = OpenCLPlatformChoice::fromSettings("The pocl project", "cpu");
  EXPECT_EQ(pocl.vendor, "The pocl project");
  EXPECT_TRUE(pocl.vendorSet);
  EXPECT_EQ(pocl.deviceType, static_cast<cl_device_type>(CL_DEVICE_TYPE_CPU));
  // An empty vendor counts as unset, and the device type is still read on its own.
  EXPECT_EQ(OpenCLPlatformChoice::fromSettings("", "all").deviceType, static_cast<cl_device_type>(CL_DEVICE_TYPE_ALL));
  EXPECT_FALSE(OpenCLPlatformChoice::fromSettings("", "all").vendorSet);
  // A word that names no device type falls back to GPU and raises no error.
  EXPECT_EQ(OpenCLPlatformChoice::fromSettings(nullptr, "fast").deviceType,
            static_cast<cl_device_type>(CL_DEVICE_TYPE_GPU));
}

// Without init every operation fails cleanly: no OpenCL call is made.
TEST(OpenCLApiObject, BeforeInit) {
  OpenCLApi api;
  EXPECT_EQ(api.getApiKind(), gakOpenCL);
  EXPECT_EQ(api.getDeviceCount(), 0);
  EXPECT_EQ(api.mallocGPU(0), 0u);
  EXPECT_EQ(api.mallocGPU(16), 0u);  // reported, not thrown
  EXPECT_FALSE(api.canUploadRect());
  EXPECT_FALSE(api.canTransferRect());
  EXPECT_FALSE(api.pinMemory(nullptr, 0));
  EXPECT_EQ(api.mallocPinned(16), nullptr);
  char name[GPUApi::kDeviceNameSize];
  try {
    api.getDeviceName(0, name, 0);
    // FAIL returns from the test function at once and throws nothing, so the catch below sees only
    // errors of the API.
    FAIL() << "no throw";
  } catch (const GPUError& error) {
    EXPECT_EQ(error.kind(), gekNotInitialized);
    EXPECT_EQ(error.deviceByte(), 0x80);
  }
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // three would have different types and could not share one list.
  for (auto call : {+[](OpenCLApi& a) { a.synchronize(); }, +[](OpenCLApi& a) { a.createStream(); },
                    +[](OpenCLApi& a) { a.createContext(0, 0, "/tmp", 0); }}) {
    try {
      call(api);
      FAIL() << "no throw";
    } catch (const GPUError& error) {
      EXPECT_EQ(error.kind(), gekNotInitialized);
    }
  }
  // Freeing throws before init even for a null pointer, while pinMemory above answers false for
  // one.
  EXPECT_THROW(api.freePinned(nullptr), GPUError);
}

TEST(OpenCLModuleRegistry, RegisterAndUnregister) {
  static auto supportedA = +[](int32_t) { return true; };
  static auto supportedB = +[](int32_t) { return false; };
  const OpenCLModuleEntry a{supportedA}, b{supportedB};
  // The registry is shared by the whole process, so the counts below hold only when it starts
  // empty. The test leaves it empty again.
  ASSERT_EQ(openCLModuleRegistry.count, 0);
  OpenCLApi::registerModule(a);
  OpenCLApi::registerModule(b);
  OpenCLApi::registerModule(a);
  // One call removes every equal entry: a, b, a becomes b alone, moved down to index 0.
  OpenCLApi::unregisterModule(a);
  ASSERT_EQ(openCLModuleRegistry.count, 1);
  EXPECT_TRUE(openCLModuleRegistry.entries[0] == b);
  OpenCLApi::unregisterModule(b);
  EXPECT_EQ(openCLModuleRegistry.count, 0);
  // The registry holds 16: a 17th module is refused, the 16 stay.
  for (int i = 0; i < OpenCLModuleRegistry::kMaxModules; ++i) OpenCLApi::registerModule(a);
  try {
    // The registry is full of copies of a at this point. Using b for the extra module shows that
    // the limit counts entries and not distinct modules.
    OpenCLApi::registerModule(b);
    FAIL() << "no throw";
  } catch (const GPUError& error) {
    EXPECT_EQ(error.kind(), gekNotSupported);
    EXPECT_EQ(error.deviceByte(), 0xFF);
  }
  EXPECT_EQ(openCLModuleRegistry.count, OpenCLModuleRegistry::kMaxModules);
  // A single call takes out all the copies, so the count drops straight to 0.
  OpenCLApi::unregisterModule(a);
  EXPECT_EQ(openCLModuleRegistry.count, 0);
}

}  // namespace

// The stand-in devices behind a real GPU manager. Built without the
// toolkit's keywords: the manager has a member named slots.
#include "gpu/device/gpu_manager.h"
#include "tests/ui/dialogs/preferences/prefs_fixtures.h"

namespace prefstest {

namespace {

// The interface table takes a plain function without arguments, so the device list and the created
// object pass through these two statics instead of parameters.
std::vector<vvtest::FakeDevice>& pendingDevices() {
  static std::vector<vvtest::FakeDevice> devices;
  return devices;
}
vvtest::FakeGpuApi*& createdApi() {
  static vvtest::FakeGpuApi* api = nullptr;
  return api;
}
bool checkStandIn(GPULogText*) { return true; }
GPUApi* createStandIn() {
  auto* api = new vvtest::FakeGpuApi(gakOpenCL);
  api->devices = pendingDevices();
  createdApi() = api;
  return api;
}

}  // namespace

struct StandInDevices::Saved {
  GPUInterfaceEntry table[2];
  GPUManager* manager;
};

StandInDevices::StandInDevices(std::vector<vvtest::FakeDevice> devices)
    : saved(new Saved{{gpuInterfaceTable[0], gpuInterfaceTable[1]}, gpuManager}) {
  // The device list and the table entries must be in place before the manager is built, because
  // its detection calls createStandIn() through the table. Only afterwards does createdApi() hold
  // the object that api refers to.
  pendingDevices() = std::move(devices);
  createdApi() = nullptr;
  gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
  gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{checkStandIn, createStandIn};
  GPUSettings::setDefaults(currentGPUSettings);
  manager = new GPUManager(nullptr, nullptr, "stand-in devices");
  gpuManager = manager;
  api = createdApi();
}

StandInDevices::~StandInDevices() {
  // The global pointer goes back to the earlier manager before this one is deleted, so it does not
  // point at a destroyed object. The api object goes with its manager.
  gpuManager = saved->manager;
  delete manager;
  gpuInterfaceTable[0] = saved->table[0];
  gpuInterfaceTable[1] = saved->table[1];
  GPUSettings::setDefaults(currentGPUSettings);
  currentGPUSettings.deviceCount = 0;
}

int64_t errorCount(int device) { return gpuErrorCounts[device]; }
void setErrorCount(int device, int64_t count) { gpuErrorCounts[device] = count; }

}  // namespace prefstest

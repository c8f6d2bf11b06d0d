#pragma once
// A named host suite held for one scope: acquired by name and version
// through the in-data's basic suite and released again when the scope ends,
// on every path.
#include <cstdint>

#include "platform/hostapi/effect_types.h"

inline constexpr const char* kSuiteAcquireFailedMessage = "Not able to acquire AEFX Suite.";
inline constexpr const char* kSuiteReleaseFailedMessage = "Not able to release AEFX Suite.";

// Puts the text into the out-data's return message and asks the host to show it.
void reportToHost(OutData* out, const char* text);

// Acquisition of one suite by name and version; the base of ScopedSuite.
class SuiteAcquisition {
 public:
  SuiteAcquisition(const InData* in, const char* name, int32_t version);
  ~SuiteAcquisition();
  SuiteAcquisition(const SuiteAcquisition&) = delete;
  SuiteAcquisition& operator=(const SuiteAcquisition&) = delete;

  bool acquired() const { return suite_ != nullptr; }
  // Releases now (once); false when the host refused the release.
  bool release();

 protected:
  const void* suite_ = nullptr;

 private:
  const BasicSuite* basic_ = nullptr;
  const char* name_;
  int32_t version_;
};

template <class Suite>
class ScopedSuite : public SuiteAcquisition {
 public:
  ScopedSuite(const InData* in, const char* name, int32_t version) : SuiteAcquisition(in, name, version) {}
  const Suite* get() const { return static_cast<const Suite*>(suite_); }
  const Suite* operator->() const { return get(); }
};

/*
 * Pairs each successful acquisition of a host suite with one release. basic_ is set only while a
 * release is owed, so release can be called early and again by the destructor.
 */
#include "host/scoped_suite.h"

#include <cstring>

void reportToHost(OutData* out, const char* text) {
  if (!out) return;
  std::strncpy(out->return_msg, text, sizeof out->return_msg - 1);
  // strncpy writes no terminator when the text fills the space; longer text is cut here.
  out->return_msg[sizeof out->return_msg - 1] = '\0';
  out->out_flags |= kOutFlagDisplayErrorMessage;
}

SuiteAcquisition::SuiteAcquisition(const InData* in, const char* name, int32_t version)
    : name_(name), version_(version) {
  const BasicSuite* basic = in ? in->basic_suite : nullptr;
  if (!basic || !basic->AcquireSuite) return;
  const void* suite = nullptr;
  if (basic->AcquireSuite(name, version, &suite) != 0) {
    // A refusal that still handed something out is not ours to release.
    return;
  }
  basic_ = basic;
  suite_ = suite;
  if (!suite_) release();  // acquired nothing usable: give the acquisition back
}

SuiteAcquisition::~SuiteAcquisition() { release(); }

bool SuiteAcquisition::release() {
  if (!basic_) return true;
  const BasicSuite* basic = basic_;
  // Cleared before the call, so a refused release is not tried again.
  basic_ = nullptr;
  suite_ = nullptr;
  return !basic->ReleaseSuite || basic->ReleaseSuite(name_, version_) == 0;
}

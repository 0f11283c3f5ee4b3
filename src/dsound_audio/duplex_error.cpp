/*
 * Turns failed DirectSound results into readable messages and exceptions. A DirectSoundCheck holds
 * the names of an operation and a device; given a failure, it joins the device to the step, has
 * DescribeDirectSoundFailure build the sentence, and throws it as a DuplexError. Warnings take a
 * separate path to standard error and don't interrupt the caller.
 */
#include "dsound_audio/duplex_error.h"

#include <mmsystem.h>

#include <dsound.h>

#include <cstdio>

namespace tarvo {
namespace {

const char* DirectSoundErrorName(HRESULT result) {
  static constexpr struct {
    HRESULT code;
    const char* name;
  } kNames[] = {
      {DSERR_ALLOCATED, "Already allocated"},
      {DSERR_CONTROLUNAVAIL, "Control unavailable"},
      {DSERR_INVALIDPARAM, "Invalid parameter"},
      {DSERR_INVALIDCALL, "Invalid call"},
      {DSERR_GENERIC, "Generic error"},
      {DSERR_PRIOLEVELNEEDED, "Priority level needed"},
      {DSERR_OUTOFMEMORY, "Out of memory"},
      {DSERR_BADFORMAT, "The sample rate or the channel format is not supported"},
      {DSERR_UNSUPPORTED, "Not supported"},
      {DSERR_NODRIVER, "No driver"},
      {DSERR_ALREADYINITIALIZED, "Already initialized"},
      {DSERR_NOAGGREGATION, "No aggregation"},
      {DSERR_BUFFERLOST, "Buffer lost"},
      {DSERR_OTHERAPPHASPRIO, "Another application already has priority"},
      {DSERR_UNINITIALIZED, "Uninitialized"},
  };
  for (const auto& [code, name] : kNames) {
    if (code == result) return name;
  }
  // Never null, so the message can be concatenated without a check.
  return "DirectSound unknown error";
}

}  // namespace

void PrintDuplexWarning(const std::string& message) {
  std::fprintf(stderr, "\n%s\n\n", message.c_str());
}

std::string DescribeDirectSoundFailure(HRESULT result, std::string_view operation,
                                       std::string_view step) {
  return "DuplexApiDs::" + std::string(operation) + ": error (" + DirectSoundErrorName(result) +
         ") " + std::string(step) + "!";
}

void DirectSoundCheck::operator()(HRESULT result, std::string_view step) const {
  // Success codes other than S_OK pass too.
  if (SUCCEEDED(result)) return;
  std::string where(step);
  // Step "Play" on device "Speakers" becomes "Play (Speakers)". Both names are views, so their
  // strings must outlive this object.
  if (!device_.empty()) where += " (" + std::string(device_) + ")";
  throw DuplexError(DuplexError::Type::kSystemError,
                    DescribeDirectSoundFailure(result, operation_, where));
}

}  // namespace tarvo

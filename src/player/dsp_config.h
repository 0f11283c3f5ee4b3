// The players' signal-processing interfaces, which forward to the ASP manager. Each object is a
// member of its player and shares the player's identity.
#pragma once

#include "audio/asp/asp_manager.h"
#include "core/unknown.h"
#include "player/player_engine.h"
#include "trplayer/player_config.h"

namespace tarvo {

// Implements what the interfaces of both generations have in common. The second uses it as it is,
// through DspConfig2; DspConfig adds the methods that only IDSPConfig has.
template <class Interface>
class DspConfigBase : public Unknown<Interface> {
 public:
  // The player is passed on as the outer object. The manager is only borrowed, so the engine must
  // outlive this object.
  DspConfigBase(IUnknown* player, PlayerEngine& engine)
      : Unknown<Interface>(player), manager_(engine.asp_manager()) {}

  void __stdcall SetPreamp(float decibels) override { manager_.SetPreamp(decibels); }
  float __stdcall GetPreamp() override { return manager_.GetPreamp(); }
  // Any value but 0 turns the equalizer on, negative ones included.
  void __stdcall EnableEqualizer(int enable) override { manager_.EnableEqualizer(enable != 0); }
  void __stdcall SetEqualizerBand(int band, float gain) override {
    manager_.SetBandGain(band, gain);
  }
  void __stdcall EnableSpectrum(int enable) override { manager_.EnableSpectrum(enable != 0); }
  void __stdcall SetHostProcessor(IHostAudioProcessor* processor) override {
    manager_.SetHostProcessor(processor);
  }

  // These fill their places in the interface and must keep their signatures. Calls have no effect,
  // and the one with a result answers -1.
  void __stdcall Reserved5(int) override {}
  int __stdcall Reserved6() override { return -1; }
  void __stdcall Reserved7(float) override {}
  void __stdcall Reserved11(int) override {}

 private:
  ASPManager& manager_;
};

// Adds the methods found only in the first generation's interface, none of which reaches the
// manager.
class DspConfig : public DspConfigBase<IDSPConfig> {
 public:
  using DspConfigBase::DspConfigBase;

  void __stdcall Reserved8(int, int) override {}
  void __stdcall Reserved9(int, int* zero) override {
    // The caller gets a defined value even though nothing is looked up; null is allowed.
    if (zero) *zero = 0;
  }
  int __stdcall Reserved10(int, int) override { return -1; }
  void __stdcall Reserved12(int) override {}
  void __stdcall Reserved13(int) override {}
  void __stdcall Reserved17(int) override {}
};

using DspConfig2 = DspConfigBase<IDSPConfig2>;

}  // namespace tarvo

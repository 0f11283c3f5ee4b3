// Settings that a player answers to QueryInterface. The two generations share the interface IDs
// but not the layouts: ask ICorePlayer for IDSPConfig and IPlayerConfig, and ICorePlayer2 for
// IDSPConfig2 and IPlayerConfig2. Except for fading, the settings are process-wide, and return to
// their defaults when the last player is gone. Call them on the thread that drives the player.
#pragma once

#include <stdint.h>
#include <unknwn.h>

#include "trplayer/media_info.h"

namespace tarvo {

struct IHostAudioProcessor;

// Signal processing. It acts on the media that was opened last.
struct IDSPConfig : IUnknown {
  static constexpr IID kIid = {
      0x6C8D41FD, 0x7FE7, 0x4C52, {0xB6, 0x8E, 0xCC, 0x76, 0x83, 0x21, 0xF6, 0xF3}};

  // Clamped to -20..20. Part of the equaliser: set it after enabling that.
  virtual void __stdcall SetPreamp(float decibels) = 0;
  virtual float __stdcall GetPreamp() = 0;
  virtual void __stdcall Reserved5(int) = 0;
  virtual int __stdcall Reserved6() = 0;  // Returns -1.
  virtual void __stdcall Reserved7(float) = 0;
  virtual void __stdcall Reserved8(int, int) = 0;
  virtual void __stdcall Reserved9(int, int* zero) = 0;
  virtual int __stdcall Reserved10(int, int) = 0;  // Returns -1.
  virtual void __stdcall Reserved11(int) = 0;
  virtual void __stdcall Reserved12(int) = 0;
  virtual void __stdcall Reserved13(int) = 0;
  // The equaliser starts flat; turning it off forgets its gains.
  virtual void __stdcall EnableEqualizer(int enable) = 0;
  // `band` is 0-9, from the lowest frequency up; a gain of 0 is flat.
  virtual void __stdcall SetEqualizerBand(int band, float gain) = 0;
  virtual void __stdcall EnableSpectrum(int enable) = 0;
  virtual void __stdcall Reserved17(int) = 0;
  // Keeps a reference to `processor`, which then sees the decoded sound first; null removes it.
  virtual void __stdcall SetHostProcessor(IHostAudioProcessor* processor) = 0;
};

// As IDSPConfig.
struct IDSPConfig2 : IUnknown {
  static constexpr IID kIid = IDSPConfig::kIid;

  virtual void __stdcall SetPreamp(float decibels) = 0;
  virtual float __stdcall GetPreamp() = 0;
  virtual void __stdcall Reserved5(int) = 0;
  virtual int __stdcall Reserved6() = 0;
  virtual void __stdcall Reserved7(float) = 0;
  virtual void __stdcall EnableEqualizer(int enable) = 0;
  virtual void __stdcall SetEqualizerBand(int band, float gain) = 0;
  virtual void __stdcall EnableSpectrum(int enable) = 0;
  virtual void __stdcall Reserved11(int) = 0;
  virtual void __stdcall SetHostProcessor(IHostAudioProcessor* processor) = 0;
};

enum ProxyKind : int { kProxySocks5 = 1, kProxyHttp = 2 };

enum VideoMode : int {
  kVideoWindowed = 0,    // In a child window of the host's video window.
  kVideoWindowless = 1,  // Straight into the host's video window.
  kVideoRenderless = 2,  // VMR-9 with the player's own presenter, VMR-7 with the system's.
};

struct OutputDeviceInfo {
  int32_t reserved[2];
};
static_assert(sizeof(OutputDeviceInfo) == 8, "");

// Devices, fading, proxy and video renderer. The device list is read once, and always has at least
// one entry. Device, proxy and renderer apply from the next open on.
struct IPlayerConfig : IUnknown {
  static constexpr IID kIid = {
      0x203C3DAB, 0x212B, 0x42D4, {0x8D, 0xE5, 0x23, 0xEC, 0x20, 0x4C, 0x12, 0x51}};

  // Stores up to `max` device indices and returns how many; with null `indices`, returns the number
  // of devices. -1 for a negative `max`.
  virtual int __stdcall GetOutputDevices(int* indices, int max) = 0;
  // Copies up to `size` characters of the name and its terminator, and returns the number of BYTES
  // copied; a name that is cut short has no terminator. With a null `buffer`, returns the number of
  // characters needed. -1 for a bad index or a negative size.
  virtual int __stdcall GetOutputDeviceName(int index, wchar_t* buffer, int size) = 0;
  // Zeroes `info` and returns 1.
  virtual int __stdcall GetOutputDeviceInfo(int index, OutputDeviceInfo* info, int reserved) = 0;
  virtual void __stdcall GetSelectedOutputDevice(int* index, int* zero) = 0;
  // A bad index selects device 0 and gives false.
  virtual bool __stdcall SelectOutputDevice(int index, int reserved) = 0;
  virtual void __stdcall Reserved8(int) = 0;
  virtual void __stdcall Reserved9(int) = 0;
  // Sound without video through DirectSound always fades on play, pause, stop and seek. This
  // chooses between the durations set below and the default of 600 ms, which is also the least.
  virtual void __stdcall SetFadeEnabled(bool enable) = 0;
  virtual void __stdcall SetFadeDurations(int fade_in_ms, int fade_out_ms) = 0;
  // `address` is "host[:port]" or, with a login, "user[:password]@host[:port]"; inside the login
  // write "@", ":", "/", "#" and "%" as %40, %3A, %2F, %23 and %25. `type` is a ProxyKind; without
  // a port, kProxySocks5 uses 1080 and kProxyHttp 8080. What each kind does with the URLs opened
  // from then on (FTP never goes through a proxy):
  // - kProxySocks5 carries the connections of HTTP, MMS and RTSP, and gives it the login (RFC 1929)
  //   when it asks for one, an empty one when there is none. A proxy that cannot be reached or that
  //   refuses is passed by: the connection goes straight to the server.
  // - kProxyHttp takes the requests of HTTP and MMS over HTTP as a forwarding proxy, and gives it
  //   no login: such an open fails when the proxy wants one, or cannot be reached. RTSP and MMS
  //   over TCP pass through it with CONNECT, with the login as Basic Proxy-Authorization; when the
  //   tunnel fails they go straight to the server.
  virtual void __stdcall SetProxy(const wchar_t* address, int type, bool enable) = 0;
  // The renderer class and VideoMode to try first. Ignored for any other mode. The system's video
  // renderers are tried in the order EVR, VMR-7, VMR-9, legacy renderer; one of them that has been
  // put first stays ahead of the others for the rest of the process, also when the choice changes.
  // Under Wine only VMR-9 windowless and renderless show a picture, renderless the better one.
  virtual void __stdcall SetVideoRenderer(const CLSID* renderer, int mode) = 0;
  // Stored, without effect.
  virtual void __stdcall SetOutputDeviceFlag(uint8_t flag) = 0;
};

// As IPlayerConfig, with devices chosen by name.
struct IPlayerConfig2 : IUnknown {
  static constexpr IID kIid = IPlayerConfig::kIid;

  virtual void __stdcall SetOutputDeviceFlag(uint8_t flag) = 0;
  // Gives each name to ReceiveItem.
  virtual void __stdcall EnumOutputDevices(IWideStringReceiver* receiver) = 0;
  // Gives the name to ReceiveValue. False for a null receiver.
  virtual bool __stdcall GetSelectedOutputDeviceName(IWideStringReceiver* receiver) = 0;
  virtual void __stdcall GetVideoRenderer(CLSID* renderer, int* mode) = 0;
  // Sets the folder for the player's own data (the record of the video picture layouts that proved
  // safe, among others). True when `path` is the default folder. The player reads and writes there
  // only while the folder exists; it never creates it.
  virtual bool __stdcall SetDataFolder(const wchar_t* path) = 0;
  virtual void __stdcall Reserved8(int) = 0;
  virtual void __stdcall Reserved9(int) = 0;
  // False, and no change, unless a device has exactly this name.
  virtual bool __stdcall SelectOutputDeviceByName(const wchar_t* name) = 0;
  virtual void __stdcall SetVideoRenderer(const CLSID* renderer, int mode) = 0;
  virtual void __stdcall SetFadeDurations(int fade_in_ms, int fade_out_ms) = 0;
  virtual void __stdcall SetFadeEnabled(bool enable) = 0;
  // As IPlayerConfig::SetProxy.
  virtual void __stdcall SetProxy(const wchar_t* address, int type, bool enable) = 0;
};

}  // namespace tarvo

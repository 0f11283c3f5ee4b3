#pragma once

#include <d3d9.h>

#include <array>
#include <cstddef>
#include <optional>

#include "base/com_ptr.h"

namespace tarvo {

// A texture drawn over the whole back buffer as a two-triangle strip.
class PlaneScene {
 public:
  // Sets the render states and makes the vertex buffer.
  HRESULT Init(IDirect3DDevice9* device);
  // Clears the target to black and draws into `area` of it, or all of it.
  HRESULT Draw(IDirect3DDevice9* device, IDirect3DTexture9* texture, const RECT* area = nullptr);
  // Stretches video range (16 to 235) to full range, for a texture that kept it.
  void SetRangeExpansion(bool expand) { expand_range_ = expand; }
  // Less than 1 where the texture was rounded up to powers of two.
  void SetTextureExtent(float u, float v) {
    u_max_ = u;
    v_max_ = v;
  }

 private:
  HRESULT SetStages(IDirect3DDevice9* device) const;

  static constexpr size_t kQuadBytes = 4 * 24;

  ComPtr<IDirect3DVertexBuffer9> vertices_;
  // What the vertex buffer holds, once written.
  std::optional<std::array<std::byte, kQuadBytes>> written_;
  float u_max_ = 1.0f;
  float v_max_ = 1.0f;
  bool expand_range_ = false;
};

}  // namespace tarvo

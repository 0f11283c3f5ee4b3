#include "video/plane_scene.h"

#include <cstring>
#include <tuple>

#include "base/hresult.h"

namespace tarvo {
namespace {

struct Vertex {
  float x, y, z;
  D3DCOLOR colour;
  float u, v;
};
static_assert(sizeof(Vertex) == 24);
constexpr DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static_assert(kVertexFormat == 0x142);
constexpr D3DCOLOR kWhite = 0xFFFFFFFF;
// Video range to full range as (c - 16/255) x 2 x 149/255, the offset first since every stage
// clamps its result: 16 becomes 0, 235 becomes 255, within a level between them.
constexpr D3DCOLOR kRangeGain = 0xFF959595;
constexpr D3DCOLOR kRangeOffset = 0xFF101010;

}  // namespace

HRESULT PlaneScene::Init(IDirect3DDevice9* device) {
  if (!device) return E_POINTER;
  const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
      {D3DRS_CULLMODE, D3DCULL_NONE},   {D3DRS_LIGHTING, FALSE},
      {D3DRS_ZENABLE, FALSE},           {D3DRS_STENCILENABLE, FALSE},
      {D3DRS_ALPHABLENDENABLE, FALSE},  {D3DRS_ALPHATESTENABLE, FALSE},
      {D3DRS_SCISSORTESTENABLE, FALSE}, {D3DRS_COLORWRITEENABLE, 0x0F},
  };
  for (const auto& [state, value] : states) RETURN_IF_FAILED(device->SetRenderState(state, value));
  const std::pair<D3DSAMPLERSTATETYPE, DWORD> samplers[] = {
      {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
      {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},   {D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
      {D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},
  };
  for (const auto& [state, value] : samplers) {
    RETURN_IF_FAILED(device->SetSamplerState(0, state, value));
  }
  vertices_.reset();
  written_.reset();
  device->CreateVertexBuffer(4 * sizeof(Vertex), D3DUSAGE_WRITEONLY, kVertexFormat, D3DPOOL_MANAGED,
                             &vertices_, nullptr);
  ComPtr<IDirect3DSurface9> back_buffer;
  return device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back_buffer);
}

HRESULT PlaneScene::SetStages(IDirect3DDevice9* device) const {
  const std::tuple<DWORD, D3DTEXTURESTAGESTATETYPE, DWORD> stages[] = {
      {0, D3DTSS_COLOROP, expand_range_ ? D3DTOP_SUBTRACT : D3DTOP_MODULATE},
      {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
      {0, D3DTSS_COLORARG2, expand_range_ ? D3DTA_TFACTOR : D3DTA_DIFFUSE},
      {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
      {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
      {1, D3DTSS_COLOROP, expand_range_ ? D3DTOP_MODULATE2X : D3DTOP_DISABLE},
      {1, D3DTSS_COLORARG1, D3DTA_CURRENT},
      {1, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
      {1, D3DTSS_ALPHAOP, expand_range_ ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE},
      {1, D3DTSS_ALPHAARG1, D3DTA_CURRENT},
      {2, D3DTSS_COLOROP, D3DTOP_DISABLE},
  };
  for (const auto& [stage, state, value] : stages) {
    RETURN_IF_FAILED(device->SetTextureStageState(stage, state, value));
  }
  return device->SetRenderState(D3DRS_TEXTUREFACTOR, kRangeOffset);
}

HRESULT PlaneScene::Draw(IDirect3DDevice9* device, IDirect3DTexture9* texture, const RECT* area) {
  if (!device || !texture) return E_POINTER;
  if (!vertices_) return D3DERR_INVALIDCALL;
  const bool placed = area && area->right > area->left && area->bottom > area->top;
  // Direct3D 9 puts a pixel's centre at whole coordinates and a texel's at half ones: the quad goes
  // half a pixel up and to the left, so that each texel falls on one pixel at 1:1 and the picture
  // is not shifted when scaled.
  const float dx = placed ? -1.0f / static_cast<float>(area->right - area->left) : 0.0f;
  const float dy = placed ? 1.0f / static_cast<float>(area->bottom - area->top) : 0.0f;
  const D3DCOLOR colour = expand_range_ ? kRangeGain : kWhite;
  const Vertex quad[4] = {
      {-1.0f + dx, 1.0f + dy, 0.0f, colour, 0.0f, 0.0f},
      {-1.0f + dx, -1.0f + dy, 0.0f, colour, 0.0f, v_max_},
      {1.0f + dx, 1.0f + dy, 0.0f, colour, u_max_, 0.0f},
      {1.0f + dx, -1.0f + dy, 0.0f, colour, u_max_, v_max_},
  };
  static_assert(sizeof quad == kQuadBytes);
  // Locking the buffer can wait for the device to finish drawing the frame before, so it is
  // written only when the quad changes: a wait at every frame made the picture late on a busy
  // machine.
  if (!written_ || std::memcmp(written_->data(), quad, sizeof quad) != 0) {
    void* locked = nullptr;
    RETURN_IF_FAILED(vertices_->Lock(0, sizeof quad, &locked, 0));
    std::memcpy(locked, quad, sizeof quad);
    RETURN_IF_FAILED(vertices_->Unlock());
    written_.emplace();
    std::memcpy(written_->data(), quad, sizeof quad);
  }
  RETURN_IF_FAILED(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
  if (placed) {
    const D3DVIEWPORT9 viewport = {static_cast<DWORD>(area->left),
                                   static_cast<DWORD>(area->top),
                                   static_cast<DWORD>(area->right - area->left),
                                   static_cast<DWORD>(area->bottom - area->top),
                                   0.0f,
                                   1.0f};
    RETURN_IF_FAILED(device->SetViewport(&viewport));
  }
  RETURN_IF_FAILED(SetStages(device));
  RETURN_IF_FAILED(device->BeginScene());
  HRESULT result = device->SetTexture(0, texture);
  if (SUCCEEDED(result)) result = device->SetStreamSource(0, vertices_.get(), 0, sizeof(Vertex));
  if (SUCCEEDED(result)) result = device->SetFVF(kVertexFormat);
  if (SUCCEEDED(result)) result = device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  device->SetTexture(0, nullptr);
  const HRESULT ended = device->EndScene();
  return FAILED(result) ? result : ended;
}

}  // namespace tarvo

#include "video/plane_scene.h"

#include <cstring>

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
  device->CreateVertexBuffer(4 * sizeof(Vertex), D3DUSAGE_WRITEONLY, kVertexFormat, D3DPOOL_MANAGED,
                             &vertices_, nullptr);
  ComPtr<IDirect3DSurface9> back_buffer;
  return device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back_buffer);
}

HRESULT PlaneScene::Draw(IDirect3DDevice9* device, IDirect3DTexture9* texture, const RECT* area) {
  if (!device || !texture) return E_POINTER;
  if (!vertices_) return D3DERR_INVALIDCALL;
  const Vertex quad[4] = {
      {-1.0f, 1.0f, 0.0f, kWhite, 0.0f, 0.0f},
      {-1.0f, -1.0f, 0.0f, kWhite, 0.0f, v_max_},
      {1.0f, 1.0f, 0.0f, kWhite, u_max_, 0.0f},
      {1.0f, -1.0f, 0.0f, kWhite, u_max_, v_max_},
  };
  void* locked = nullptr;
  RETURN_IF_FAILED(vertices_->Lock(0, sizeof quad, &locked, 0));
  std::memcpy(locked, quad, sizeof quad);
  RETURN_IF_FAILED(vertices_->Unlock());
  RETURN_IF_FAILED(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0));
  if (area && area->right > area->left && area->bottom > area->top) {
    const D3DVIEWPORT9 viewport = {static_cast<DWORD>(area->left),
                                   static_cast<DWORD>(area->top),
                                   static_cast<DWORD>(area->right - area->left),
                                   static_cast<DWORD>(area->bottom - area->top),
                                   0.0f,
                                   1.0f};
    RETURN_IF_FAILED(device->SetViewport(&viewport));
  }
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

/*
 * Turns result codes into phrases that fit in the middle of a sentence. DescribeResult looks in
 * its own table first and asks the system, through DescribeSystemError, only for codes that the
 * table lacks. The two share a convention: a text that starts with "error " means that the system
 * had no description.
 */
#include "error_text.h"

#include <iterator>

namespace trplay {
namespace {

struct KnownResult {
  HRESULT result;
  const wchar_t* text;
};

// The DirectShow results that the kernel's graph building gives, which the system does not
// describe.
constexpr KnownResult kKnownResults[] = {
    {static_cast<HRESULT>(0x80040207), L"no decoder accepts the stream's format"},
    {static_cast<HRESULT>(0x80040216), L"a part of the playback chain is missing"},
    {static_cast<HRESULT>(0x80040217), L"the playback chain cannot be connected"},
    {static_cast<HRESULT>(0x80040218), L"no filter can render the stream"},
    {static_cast<HRESULT>(0x8004022A), L"the media type is not accepted"},
    {static_cast<HRESULT>(0x80040240), L"the format of the media is not recognised"},
    {static_cast<HRESULT>(0x80040241), L"the source cannot be loaded"},
    {static_cast<HRESULT>(0x80040248), L"the media's container cannot be read"},
    {static_cast<HRESULT>(0x80040256), L"there is no sound device to play on"},
    {static_cast<HRESULT>(0x8004025C), L"the sound's format is not supported"},
    {static_cast<HRESULT>(0x80040265), L"the stream is not supported"},
    {E_FAIL, L"the operation failed"},
    {E_OUTOFMEMORY, L"memory ran out"},
    {E_POINTER, L"an argument was missing"},
};

std::wstring Hex(HRESULT result) {
  wchar_t text[16];
  swprintf(text, std::size(text), L"0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace

std::wstring DescribeSystemError(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When the system has no text for the code, buffer stays null and length is 0, which gives an
  // empty string here.
  std::wstring text(buffer ? buffer : L"", length);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the buffer the caller's to free, with LocalFree, which
  // accepts null.
  LocalFree(buffer);
  while (!text.empty() && (iswspace(text.back()) || text.back() == L'.')) text.pop_back();
  // DescribeResult recognises this wording by its first word and the space; change both together.
  if (text.empty()) return L"error " + std::to_wstring(error);
  // It goes in the middle of a sentence.
  if (text.size() > 1 && iswupper(text[0]) && !iswupper(text[1])) text[0] = towlower(text[0]);
  return text;
}

std::wstring DescribeResult(HRESULT result) {
  // The table wins over the system's wording: E_POINTER gives "an argument was missing
  // (0x80004003)".
  for (const KnownResult& known : kKnownResults) {
    if (known.result == result) return std::wstring(known.text) + L" (" + Hex(result) + L")";
  }
  std::wstring text = DescribeSystemError(static_cast<DWORD>(result));
  // Replaces the decimal number of the fallback with the hexadecimal form, in which HRESULTs are
  // usually written.
  if (text.starts_with(L"error ")) return L"error " + Hex(result);
  return text + L" (" + Hex(result) + L")";
}

}  // namespace trplay

#include "core/error_record.h"

#include <windows.h>

#include <cstdio>

namespace tarvo::modularized_error {
namespace {

std::string LocalTimeText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[40];
  std::snprintf(text, sizeof(text), "%d%02d%02dT%02d%02d%02d", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

}  // namespace

detail::ErrorBase::ErrorBase(int value, int code, int third, int fourth)
    : value(value), code(code), third(third), fourth(fourth), created(LocalTimeText()) {}

}  // namespace tarvo::modularized_error

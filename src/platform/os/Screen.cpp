// The screen scale: mean logical pixels per inch of the display over 96, taken once.
#include "platform/os/Screen.h"

#include "sysvars/Host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sysvars {
namespace os {

namespace {
double gDpiX = 96.0;
double gDpiY = 96.0;
bool gKnown = false;
double gScale = 1.0;
}  // namespace

double screenScale() {
  if (!gKnown) {
#if defined(_WIN32)
    HDC dc = GetDC(nullptr);
    if (dc) {
      gDpiY = GetDeviceCaps(dc, LOGPIXELSY);
      gDpiX = GetDeviceCaps(dc, LOGPIXELSX);
      ReleaseDC(nullptr, dc);
    }
#endif
    gScale = (gDpiY + gDpiX) * 0.5 / 96.0;
    gKnown = true;
  }
  return gScale;
}

void forgetScreenScale() {
  gKnown = false;
}

}  // namespace os

void setScreenDpi(double horizontal, double vertical) {
  os::gDpiX = horizontal;
  os::gDpiY = vertical;
  os::forgetScreenScale();
}

}  // namespace sysvars

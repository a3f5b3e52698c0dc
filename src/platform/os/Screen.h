#pragma once

namespace sysvars {
namespace os {

// Mean of the display's horizontal and vertical logical pixels per inch, over 96;
// computed on first use and kept.
double screenScale();
// Makes the next screenScale() measure again (a host changing its display settings).
void forgetScreenScale();

}  // namespace os
}  // namespace sysvars

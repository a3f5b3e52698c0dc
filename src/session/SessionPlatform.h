// The pieces of "EXEDIR" and "PLATFORM" that do not depend on the running system.
#pragma once

#include <string>

#include "drawing/OdString.h"

namespace sysvars {
namespace session {

// The folder part of the path, separator included, when the file is the host's
// executable; empty otherwise.
OdString folderOfHost(const std::wstring& path, const OdChar* hostFileName);

// "Microsoft Windows <name> Version <major>.<minor>", " (x64)" appended on a 64-bit
// system; the name is "3.1", "95" or "NT" for platform ids 0, 1 and 2, else empty.
OdString windowsPlatformText(unsigned long platformId, unsigned long major, unsigned long minor,
                             bool is64);

// The same shape for other systems: "Linux Version 6.1 (x64)" from the system's name and
// its release ("6.1.0-13-amd64").
OdString systemPlatformText(const OdString& system, const OdString& release, bool is64);

}  // namespace session
}  // namespace sysvars

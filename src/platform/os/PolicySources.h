// Where administrator policy lives on each system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/Registry.h"

namespace sysvars {
namespace os {

// The folder of policy files when $SYSVARS_POLICY_DIR does not name one: /etc/orka/policy.d;
// none on Windows, where policy lives in the registry.
std::string defaultPolicyFolder();
// The values of a key below HKEY_LOCAL_MACHINE, read only; false when there is no such
// key (always, where there is no registry).
bool readMachineKey(const std::wstring& path, std::vector<StoredValue>& values);

// Whether the path names a folder (one stat).
bool isFolder(const char* path);

// What tells that a file may have changed without reading it: which file it is, its size
// and the times of its last write and last change of any kind (which no one can set back).
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t written = 0, changed = 0;  // nanoseconds since the epoch
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && written == o.written &&
           changed == o.changed;
  }
};
// The file's stamp; false when there is none to go by: no such file, or a system that
// does not give a file's identity and change time (Windows, where a stamp would not show
// a file rewritten with its old size and time).
bool fileStamp(const std::string& path, FileStamp& out);
// Whether the stamped file's last change is old enough that another in the same tick of
// a coarse file-system clock, which its stamp would not show, cannot follow.
bool settled(const FileStamp& stamp);

}  // namespace os
}  // namespace sysvars

// Arbitrary registry types and bytes (any size, empty included) stored under the names of
// registry variables; then every variable is read. Each must come back decoded or as its
// default, with its result type, whatever the hive held.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "binding/Binding.h"
#include "drawing/Drawing.h"
#include "platform/os/Registry.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"

namespace {
struct Setup {
  Setup() {
    odrxInitialize();
    sysvars::setHivePath(":memory:");
    InitializeSystemVariables();
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Setup setup;
  static const auto rows = sysvars::registryBindings();
  sysvars::setHivePath(":memory:");  // a fresh, empty hive for every input
  IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Fuzz");
  const OdString key = sysvars::registryStoreKey();

  FuzzInput in(data, size);
  for (int n = 0; n < 64 && !in.done(); ++n) {
    sysvars::RegistryValue value;
    value.name = rows.rows[in.u16() % rows.count].name;
    value.type = in.byte() < 200 ? in.byte() % 12 : in.u32();
    const std::size_t length = in.byte() < 250 ? in.byte() % 40 : in.u16();
    const std::string bytes = in.bytes(length);
    value.data.assign(bytes.begin(), bytes.end());
    sysvars::writeRegistryValue(key, value);
  }
  for (const auto& row : rows) {
    OdResBufPtr rb = row.getter(nullptr);
    if (rb.isNull() || rb->restype() == 0) __builtin_trap();
  }
  return 0;
}

// The registry store's binding table.
#include "binding/Binding.h"

namespace sysvars {

BindingTable<SysvarBinding> registryBindings() { return {nullptr, 0}; }

}  // namespace sysvars

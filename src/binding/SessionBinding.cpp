// The session store's binding tables.
#include "binding/Binding.h"

namespace sysvars {

BindingTable<SysvarBinding> sessionBindings() { return {nullptr, 0}; }
BindingTable<SetvarBinding> setvarBindings() { return {nullptr, 0}; }

}  // namespace sysvars

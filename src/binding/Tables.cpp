// The binding tables. The stores fill them; until a store exists its table is empty.
#include "binding/Binding.h"

namespace sysvars {

BindingTable<SysvarBinding> registryBindings() {
  return {nullptr, 0};
}
BindingTable<SysvarBinding> sessionBindings() {
  return {nullptr, 0};
}
BindingTable<SetvarBinding> setvarBindings() {
  return {nullptr, 0};
}

}  // namespace sysvars

// The binding tables: which getter and setter the drawing library reaches for each
// variable name, and which names are set-variables.
#pragma once

#include <cstddef>

#include "drawing/SysVarInfo.h"

namespace sysvars {

struct SysvarBinding {
  const OdChar* name;
  OdSysVarGetter getter;
  OdSysVarSetter setter;
};

struct SetvarBinding {
  const OdChar* name;
  OdSetVarToText toText;  // null unless the value is a date or time
};

template <class Row>
struct BindingTable {
  const Row* rows;
  std::size_t count;
  const Row* begin() const { return rows; }
  const Row* end() const { return rows + count; }
};

BindingTable<SysvarBinding> registryBindings();
BindingTable<SysvarBinding> sessionBindings();
BindingTable<SetvarBinding> setvarBindings();

// Put one OdSysVarInfo per row into "ODDB_SYSVARDICT" (and, for the session, one
// OdSetVarInfo per set-variable into "ODDB_SETVARDICT"), in table order.
void RegisterRegistrySysvars();
void RegisterSessionSysvars();

}  // namespace sysvars

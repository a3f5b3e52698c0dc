// Introspection for hosts and tools: which store serves a variable, its family, result
// type, accepted codes, default and range, as the module's own tables define them.
#pragma once

#include <string>
#include <vector>

#include "drawing/ResBuf.h"
#include "sysvars/SysvarsExport.h"

namespace sysvars {

enum class Store { kRegistry, kSession, kDrawing };
enum class Scope { kNone, kDocument, kProcess };  // session variables only

struct VariableDescription {
  OdString name;  // as the catalogue spells it
  Store store = Store::kDrawing;
  Scope scope = Scope::kNone;
  OdString family;            // the value family of the store's accessors, e.g. L"short or on/off"
  int resultType = 0;         // code the getter produces; 0 for drawing variables
  std::vector<int> accepts;   // codes the setter takes; empty for drawing variables
  bool hasRange = false;      // the store's range, checked by its setter
  bool integerRange = false;  // bounds compared as integers (else as reals)
  double minimum = 0.0;
  double maximum = 0.0;
  // The default as the getter would produce it now (screen scale applied); null where
  // the default is computed or supplied by the host at run time.
  OdResBufPtr defaultValue;
  // Registry variables under administrator policy (sysvars/Policy.h): the source of a
  // default that replaced the catalogue's (defaultValue then holds it), and of a lock
  // with the value it holds the variable at.
  std::string defaultFrom;
  std::string lockedBy;
  OdResBufPtr lockedValue;
  // A version variable: the host sets it at every start, so policy never locks or
  // defaults it.
  bool setByHost = false;
};

// Every description of the name, one per store that serves it ("RENDERUSERLIGHTS" has
// two); empty for a name no store knows. Drawing variables are those of the type
// dictionary that no store serves.
SYSVARS_API std::vector<VariableDescription> describeVariable(const OdString& name);
// Every variable of every store, registry first, each store in its catalogue order.
SYSVARS_API std::vector<VariableDescription> describeAllVariables();

}  // namespace sysvars

// The session variables as the introspection interface describes them.
#include "catalogue/StoreDescriptions.h"
#include "session/Defaults.h"
#include "session/Families.h"

namespace sysvars {

namespace {

using namespace session;

// Defaults the host or the running system supplies have no fixed value to show. A
// default that depends on the default set shows the first set's.
template <class F, class D>
OdResBufPtr defaultBuffer(const D& value) {
  // The buffer takes the family's result code, and the value is resolved with a DefaultContext
  // left as constructed, so no selector or type dictionary of any database takes part.
  OdResBufPtr rb = OdResBuf::newRb(F::kProduced);
  F::Codec::write(*rb, resolve(value, DefaultContext()));
  return rb;
}
template <class F, class R>
OdResBufPtr defaultBuffer(const FromHost<R>&) {
  return OdResBufPtr();
}
template <class F>
OdResBufPtr defaultBuffer(const FromEnvironment&) {
  return OdResBufPtr();
}

// NoRange leaves the range fields as VariableDescription initialises them.
void describeRange(VariableDescription&, NoRange) {}
// hasRange follows r.present, but the bounds are copied either way; only this integer overload
// sets integerRange.
void describeRange(VariableDescription& d, const Range<int>& r) {
  d.hasRange = r.present;
  d.integerRange = true;
  d.minimum = r.min;
  d.maximum = r.max;
}
void describeRange(VariableDescription& d, const Range<double>& r) {
  d.hasRange = r.present;
  d.minimum = r.min;
  d.maximum = r.max;
}

// The range argument must be the family's own RangeType, which picks one of the describeRange
// overloads.
template <class F, class D>
VariableDescription describe(const OdChar* name, Scope scope, const D& def,
                             const typename F::RangeType& range) {
  VariableDescription d;
  d.name = name;
  d.store = Store::kSession;
  d.scope = scope;
  d.family = F::kFamily;
  d.resultType = F::kProduced;
  d.accepts.assign(F::kAccepts.begin(), F::kAccepts.end());
  describeRange(d, range);
  d.defaultValue = defaultBuffer<F>(def);
  return d;
}

}  // namespace

// index must be below the number of SESSION_VAR lines in session_vars.def, since the array is
// indexed directly; each capture-free lambda converts to a plain function pointer.
VariableDescription describeSessionVariable(std::size_t index) {
  using Describer = VariableDescription (*)();
  static constexpr Describer kDescribers[] = {
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  [] { return describe<F>(SESSION_NAME_TEXT(NAME), Scope::k##SCOPE, DEFAULT, RANGE); },
#include "session/session_vars.def"
  };
  return kDescribers[index]();
}

// Lists every description in the same order as describeSessionVariable's indices.
std::vector<VariableDescription> describeSessionVariables() {
  return {
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  describe<F>(SESSION_NAME_TEXT(NAME), Scope::k##SCOPE, DEFAULT, RANGE),
#include "session/session_vars.def"
  };
}

}  // namespace sysvars

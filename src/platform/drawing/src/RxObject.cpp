/*
 * Runtime class checks and default behaviour of the object base: queryX hands back the object
 * itself with one added reference when it is of the kind asked, and x throws instead of returning
 * null. The defaults report one reference, clone to null, refuse copyFrom and compare by identity
 * only.
 */
#include "drawing/RxObject.h"

#include "drawing/OdError.h"

bool OdRxClass::isDerivedFrom(const OdRxClass* other) const {
  // Walks up the parents until one is null, so a class counts as derived from itself.
  for (const OdRxClass* c = this; c; c = c->myParent())
    if (c == other) return true;
  return false;
}

OdRxClass* OdRxObject::desc() {
  static OdRxClass cls(L"OdRxObject", nullptr);
  return &cls;
}

OdRxClass* OdRxObject::isA() const {
  return desc();
}

OdRxObject* OdRxObject::queryX(const OdRxClass* cls) const {
  if (!isKindOf(cls)) return nullptr;
  auto* self = const_cast<OdRxObject*>(this);
  self->addRef();
  return self;
}

OdRxObject* OdRxObject::x(const OdRxClass* cls) const {
  OdRxObject* hit = queryX(cls);
  if (!hit) odrxThrowNotThatKindOfClass(isA(), cls);
  return hit;
}

long OdRxObject::numRefs() const {
  return 1;
}

OdRxObjectPtr OdRxObject::clone() const {
  return OdRxObjectPtr();
}

void OdRxObject::copyFrom(const OdRxObject*) {
  throw OdError(eNotImplementedYet);
}

OdRx::Ordering OdRxObject::comparedTo(const OdRxObject*) const {
  return OdRx::kNotOrderable;
}

bool OdRxObject::isEqualTo(const OdRxObject* other) const {
  return other == this;
}

void odrxThrowNotThatKindOfClass(const OdRxClass* from, const OdRxClass* to) {
  throw OdError_NotThatKindOfClass(from, to);
}

// The drawing variables the library itself keeps per database and registers before
// any add-on starts.
#include "drawing/DbDatabase.h"
#include "drawing/OdError.h"
#include "drawing/RxDictionary.h"
#include "drawing/SysVarInfo.h"

namespace {

OdDbDatabase* requireDatabase(OdDbDatabase* db) {
  if (!db) throw OdError(eNullPtr, L"no drawing is open");
  return db;
}

OdResBufPtr getOrthoMode(OdDbDatabase* db) {
  if (!db) return OdResBufPtr();
  OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtInt16);
  rb->setInt16(db->orthoMode);
  return rb;
}

void setOrthoMode(OdDbDatabase* db, const OdResBuf* rb) {
  if (!rb) return;
  int v;
  switch (rb->restype()) {
    case OdResBufCode::kRtInt16:
      v = rb->getInt16();
      break;
    case OdResBufCode::kDxfBool:
      v = rb->getBool() ? 1 : 0;
      break;
    default:
      return;
  }
  if (v < 0 || v > 1) throw OdError_InvalidSysvarValue(L"ORTHOMODE", 0, 1);
  requireDatabase(db)->orthoMode = static_cast<OdInt16>(v);
}

OdResBufPtr getAngBase(OdDbDatabase* db) {
  if (!db) return OdResBufPtr();
  OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtAngle);
  rb->setDouble(db->angBase);
  return rb;
}

void setAngBase(OdDbDatabase* db, const OdResBuf* rb) {
  if (!rb) return;
  switch (rb->restype()) {
    case OdResBufCode::kRtAngle:
    case OdResBufCode::kRtOrient:
    case OdResBufCode::kRtDouble:
      break;
    default:
      return;
  }
  double v = rb->getDouble();
  if (!(v == v)) throw OdError_InvalidSysvarValue(L"ANGBASE");
  requireDatabase(db)->angBase = v;
}

OdResBufPtr getCLayer(OdDbDatabase* db) {
  if (!db) return OdResBufPtr();
  OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kDxfObjectId);
  rb->setObjectId(db->currentLayer);
  return rb;
}

void setCLayer(OdDbDatabase* db, const OdResBuf* rb) {
  if (!rb || rb->restype() != OdResBufCode::kDxfObjectId) return;
  requireDatabase(db);
  OdDbObjectId id = rb->getObjectId();
  OdDbObjectPtr layer = id.openObject();
  if (layer.isNull() || id.database() != db || !layer->isKindOf(OdDbLayerTableRecord::desc()))
    throw OdError_InvalidSysvarValue(L"CLAYER");
  db->currentLayer = id;
}

void put(OdRxDictionary* sysvars, OdRxDictionary* setvars, const OdChar* name,
         OdSysVarGetter getter, OdSysVarSetter setter) {
  OdSysVarInfoPtr info = OdRxObjectImpl<OdSysVarInfo>::createObject();
  info->m_getter = getter;
  info->m_setter = setter;
  sysvars->putAt(name, info.get());
  OdSetVarInfoPtr set = OdRxObjectImpl<OdSetVarInfo>::createObject();
  setvars->putAt(name, set.get());
}

}  // namespace

void odrxRegisterDrawingVariables(OdRxDictionary* sysvars, OdRxDictionary* setvars) {
  put(sysvars, setvars, L"ORTHOMODE", getOrthoMode, setOrthoMode);
  put(sysvars, setvars, L"ANGBASE", getAngBase, setAngBase);
  put(sysvars, setvars, L"CLAYER", getCLayer, setCLayer);
}

// The drawing variables the library itself keeps per database and registers before
// any add-on starts: every variable a DXF drawing has a place for, served from the file
// the database was read from; ORTHOMODE, ANGBASE and CLAYER also in memory without one.
#include <utility>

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

[[noreturn]] void noFile(const OdChar* name) {
  throw OdError(eNotApplicable,
                OdString(name) + L": not kept in this drawing: no drawing file is open");
}

const DxfVariable& variableAt(std::size_t index) {
  std::size_t count = 0;
  return dxfVariables(count)[index];
}

// The in-memory road of the three variables kept without a file.
struct Memory {
  const OdChar* name;
  OdSysVarGetter getter;
  OdSysVarSetter setter;
};
const Memory kMemory[] = {{L"ORTHOMODE", getOrthoMode, setOrthoMode},
                          {L"ANGBASE", getAngBase, setAngBase},
                          {L"CLAYER", getCLayer, setCLayer}};

const Memory* inMemory(const OdChar* name) {
  for (const Memory& m : kMemory)
    if (OdString(name) == m.name) return &m;
  return nullptr;
}

template <std::size_t I>
OdResBufPtr getFromFile(OdDbDatabase* db) {
  const DxfVariable& v = variableAt(I);
  if (!db) return OdResBufPtr();
  if (db->dxfFile()) return db->dxfFile()->get(v);
  if (const Memory* m = inMemory(v.name)) return m->getter(db);
  noFile(v.name);
}

template <std::size_t I>
void setInFile(OdDbDatabase* db, const OdResBuf* rb) {
  const DxfVariable& v = variableAt(I);
  if (!rb) return;
  if (db && db->dxfFile()) {
    // The library's own rule comes first, as it does without a file.
    if (OdString(v.name) == L"ORTHOMODE" &&
        (rb->restype() == OdResBufCode::kRtInt16 || rb->restype() == OdResBufCode::kDxfBool)) {
      const int n = rb->restype() == OdResBufCode::kDxfBool ? rb->getBool() : rb->getInt16();
      if (n < 0 || n > 1) throw OdError_InvalidSysvarValue(L"ORTHOMODE", 0, 1);
    }
    db->dxfFile()->set(v, *rb);
    return;
  }
  if (const Memory* m = inMemory(v.name)) return m->setter(db, rb);
  if (!db) throw OdError(eNullPtr, L"no drawing is open");
  noFile(v.name);
}

template <std::size_t... I>
void putAll(OdRxDictionary* sysvars, OdRxDictionary* setvars, std::index_sequence<I...>);

void put(OdRxDictionary* sysvars, OdRxDictionary* setvars, const OdChar* name,
         OdSysVarGetter getter, OdSysVarSetter setter) {
  OdSysVarInfoPtr info = OdRxObjectImpl<OdSysVarInfo>::createObject();
  info->m_getter = getter;
  info->m_setter = setter;
  sysvars->putAt(name, info.get());
  // Set-variables are the library's own three only, as they always were.
  if (!inMemory(name)) return;
  OdSetVarInfoPtr set = OdRxObjectImpl<OdSetVarInfo>::createObject();
  setvars->putAt(name, set.get());
}

template <std::size_t... I>
void putAll(OdRxDictionary* sysvars, OdRxDictionary* setvars, std::index_sequence<I...>) {
  (put(sysvars, setvars, variableAt(I).name, getFromFile<I>, setInFile<I>), ...);
}

constexpr std::size_t kCount = 0
#define DXF_HEADER(Name, DxfName, Code, Since, Type, Default) +1
#define DXF_POINT(Name, DxfName, Dims, Since, Type, Default) +1
#define DXF_VPORT(Name, Code, Dims, Since, Type, Default) +1
#define DXF_FILE(Name) +1
#include "dxf_vars.def"
    ;

}  // namespace

bool keptWithoutFile(const OdString& name) {
  return inMemory(name.c_str()) != nullptr;
}

void odrxRegisterDrawingVariables(OdRxDictionary* sysvars, OdRxDictionary* setvars) {
  putAll(sysvars, setvars, std::make_index_sequence<kCount>());
}

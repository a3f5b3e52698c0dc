// Class descriptors and small bodies of the value and database classes.
#include <functional>

#include "drawing/DbDatabase.h"
#include "drawing/Ge.h"
#include "drawing/OdError.h"
#include "drawing/ResBuf.h"
#include "drawing/SysVarInfo.h"

OdGeTol OdGeContext::gTol(1.e-10);

ODRX_DEFINE_MEMBERS(OdResBuf, OdRxObject)
ODRX_DEFINE_MEMBERS(OdSysVarInfo, OdRxObject)
ODRX_DEFINE_MEMBERS(OdSetVarInfo, OdRxObject)
ODRX_DEFINE_MEMBERS(OdDbObject, OdRxObject)
ODRX_DEFINE_MEMBERS(OdDbLayout, OdDbObject)
ODRX_DEFINE_MEMBERS(OdDbLayerTableRecord, OdDbObject)
ODRX_DEFINE_MEMBERS(OdDbBlockTableRecord, OdDbObject)
ODRX_DEFINE_MEMBERS(OdDbDatabase, OdRxObject)

OdResBufPtr OdResBuf::newRb(int restype) {
  // Makes the result buffer through OdRxObjectImpl and sets only its type code. The caller fills
  // in the value.
  OdResBufPtr rb = OdRxObjectImpl<OdResBuf>::createObject();
  rb->m_restype = restype;
  return rb;
}

const OdDbObjectId OdDbObjectId::kNull;

// A null id, one with no stub, reports handle 0, which objectAt also treats as no object.
OdUInt64 OdDbObjectId::getHandle() const {
  return m_stub ? m_stub->handle : 0;
}

OdDbDatabase* OdDbObjectId::database() const {
  return m_stub ? m_stub->database : nullptr;
}

// Orders ids by handle first and then by database. std::less gives a total order even for
// unrelated pointers. Two databases each number their handles from 1, so their ids can share a
// handle.
bool OdDbObjectId::operator<(const OdDbObjectId& o) const {
  if (getHandle() != o.getHandle()) return getHandle() < o.getHandle();
  return std::less<const OdDbDatabase*>()(database(), o.database());
}

// The open mode is ignored here. A null id gives a null pointer rather than throwing.
OdDbObjectPtr OdDbObjectId::openObject(OdDb::OpenMode) const {
  return m_stub ? m_stub->object : OdDbObjectPtr();
}

// The two failures differ: a null id throws eNullObjectId, and an id whose stub holds no object
// throws eKeyNotFound. The second happens, for instance, after addObject(nullptr) or once the
// destructor has cleared the stubs.
OdDbObjectPtr OdDbObjectId::safeOpenObject(OdDb::OpenMode mode) const {
  if (!m_stub) throw OdError(eNullObjectId);
  OdDbObjectPtr object = openObject(mode);
  if (object.isNull()) throw OdError(eKeyNotFound);
  return object;
}

OdDbDatabase* OdDbObject::database() const {
  return m_id.database();
}

OdSmartPtr<OdDbDatabase> OdDbDatabase::createObject() {
  return OdRxObjectImpl<OdDbDatabase>::createObject();
}

// On an empty database the order fixes the handles: layer "0" gets 1, the model-space block 2, its
// layout 3, the paper-space block 4 and its layout 5. Each block record and its layout name each
// other.
OdDbDatabase::OdDbDatabase() {
  auto layer = OdRxObjectImpl<OdDbLayerTableRecord>::createObject();
  layer->m_name = L"0";
  m_layerZeroId = addObject(layer.get());
  currentLayer = m_layerZeroId;

  auto model = OdRxObjectImpl<OdDbBlockTableRecord>::createObject();
  model->setName(L"*Model_Space");
  m_modelSpaceId = addObject(model.get());
  auto modelLayout = OdRxObjectImpl<OdDbLayout>::createObject();
  modelLayout->m_name = L"Model";
  modelLayout->m_blockTableRecordId = m_modelSpaceId;
  model->setLayoutId(addObject(modelLayout.get()));

  m_paperSpaceId = addPaperSpace(L"*Paper_Space");
}

OdDbDatabase::~OdDbDatabase() {
  // Objects may refer to each other by id only, so dropping the stubs frees them all.
  for (auto& stub : m_stubs) stub->object = nullptr;
}

// The handle is the stub's 1-based position in m_stubs, which objectAt relies on by indexing
// handle - 1. Stubs are only appended, so a handle is never reused. A null object still takes a
// handle.
OdDbObjectId OdDbDatabase::addObject(OdDbObject* object) {
  auto stub = std::make_unique<OdDbStub>();
  stub->database = this;
  stub->handle = m_stubs.size() + 1;
  stub->object = object;
  OdDbObjectId id(stub.get());
  if (object) object->m_id = id;
  m_stubs.push_back(std::move(stub));
  return id;
}

OdDbObjectId OdDbDatabase::addPaperSpace(const OdString& name) {
  auto space = OdRxObjectImpl<OdDbBlockTableRecord>::createObject();
  space->setName(name);
  OdDbObjectId spaceId = addObject(space.get());
  auto layout = OdRxObjectImpl<OdDbLayout>::createObject();
  layout->m_name = name;
  layout->m_blockTableRecordId = spaceId;
  space->setLayoutId(addObject(layout.get()));
  return spaceId;
}

// Handle 0 and handles past the last stub give a null pointer instead of indexing out of range.
OdDbObjectPtr OdDbDatabase::objectAt(OdUInt64 handle) const {
  if (handle == 0 || handle > m_stubs.size()) return OdDbObjectPtr();
  return m_stubs[handle - 1]->object;
}

// Each call replaces whatever drawing m_dxf held before.
void OdDbDatabase::readDxfFile(const std::string& path, DxfRead read) {
  m_dxf = DxfDrawing::open(path, read);
}

// Drawing databases and their objects, as far as system variables need them.
#pragma once

#include <memory>
#include <vector>

#include "drawing/DbObjectId.h"
#include "drawing/DxfDrawing.h"
#include "drawing/RxObject.h"

class OdDbDatabase;

class DRAWING_API OdDbObject : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdDbObject)
 public:
  OdDbObjectId objectId() const { return m_id; }
  OdDbDatabase* database() const;

 private:
  friend class OdDbDatabase;
  OdDbObjectId m_id;
};
using OdDbObjectPtr = OdSmartPtr<OdDbObject>;

// Ids point at stubs that the database owns.
struct OdDbStub {
  OdDbDatabase* database;
  OdUInt64 handle;
  OdDbObjectPtr object;
};

class DRAWING_API OdDbLayout : public OdDbObject {
  ODRX_DECLARE_MEMBERS(OdDbLayout)
 public:
  OdString m_name;
  OdDbObjectId m_blockTableRecordId;
};

class DRAWING_API OdDbLayerTableRecord : public OdDbObject {
  ODRX_DECLARE_MEMBERS(OdDbLayerTableRecord)
 public:
  OdString m_name;
};

class DRAWING_API OdDbBlockTableRecord : public OdDbObject {
  ODRX_DECLARE_MEMBERS(OdDbBlockTableRecord)
 public:
  OdDbObjectId getLayoutId() const { return m_layoutId; }
  void setLayoutId(const OdDbObjectId& id) { m_layoutId = id; }
  const OdString& getName() const { return m_name; }
  void setName(const OdString& name) { m_name = name; }

 private:
  OdDbObjectId m_layoutId;
  OdString m_name;
};
using OdDbBlockTableRecordPtr = OdSmartPtr<OdDbBlockTableRecord>;

// A drawing. It owns its objects (reached by id), its model and paper space with their
// layouts, and the values of the library's own drawing variables.
class DRAWING_API OdDbDatabase : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdDbDatabase)
 public:
  static OdSmartPtr<OdDbDatabase> createObject();
  ~OdDbDatabase() override;

  OdDbObjectId getModelSpaceId() const { return m_modelSpaceId; }
  OdDbObjectId getPaperSpaceId() const { return m_paperSpaceId; }
  OdDbObjectId layerZeroId() const { return m_layerZeroId; }

  // Adds an object to the database and gives it an id.
  OdDbObjectId addObject(OdDbObject* object);
  // Adds a further paper space (a block table record with its own layout).
  OdDbObjectId addPaperSpace(const OdString& name);
  OdDbObjectPtr objectAt(OdUInt64 handle) const;

  // Opens the database on a DXF drawing, whose variables it then serves by name. Throws
  // OdError naming the file (and the line of a fault in it); the database is unchanged.
  void readDxfFile(const std::string& path, DxfRead read = DxfRead::kWhole);
  // The drawing file the database was read from, or null.
  DxfDrawing* dxfFile() const { return m_dxf.get(); }

  // Values of the library's own drawing variables while no file is open.
  OdInt16 orthoMode = 0;
  double angBase = 0.0;
  OdDbObjectId currentLayer;

 protected:
  OdDbDatabase();

 private:
  std::vector<std::unique_ptr<OdDbStub>> m_stubs;
  OdDbObjectId m_modelSpaceId;
  OdDbObjectId m_paperSpaceId;
  OdDbObjectId m_layerZeroId;
  std::unique_ptr<DxfDrawing> m_dxf;
};
using OdDbDatabasePtr = OdSmartPtr<OdDbDatabase>;

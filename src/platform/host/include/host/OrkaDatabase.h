// The host's drawing database: the drawing library's database plus the two things the
// session stores ask of the host about a drawing.
#pragma once

#include "drawing/DbDatabase.h"
#include "host/HostExport.h"

class HOST_API OrkaDbDatabase : public OdDbDatabase {
  ODRX_DECLARE_MEMBERS(OrkaDbDatabase)
 public:
  // A new drawing: model space and one paper space, model space current, first
  // default set.
  static OdSmartPtr<OrkaDbDatabase> createObject();

  // Which default set the session variables of this drawing start from: zero for the
  // first, anything else for the second.
  virtual int defaultSetSelector() const { return m_selector; }
  // The block table record of the space the user works in.
  virtual OdDbObjectId currentSpaceBlockId() const { return m_currentSpace; }

  void setDefaultSetSelector(int selector) { m_selector = selector; }
  void setCurrentSpaceBlockId(const OdDbObjectId& id) { m_currentSpace = id; }

 protected:
  OrkaDbDatabase();

 private:
  int m_selector = 0;
  OdDbObjectId m_currentSpace;
};
using OrkaDbDatabasePtr = OdSmartPtr<OrkaDbDatabase>;

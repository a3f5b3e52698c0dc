/*
 * Registers OrkaDbDatabase with the runtime class system and creates reference-counted instances
 * whose current space starts at model space.
 */
#include "host/OrkaDatabase.h"

ODRX_DEFINE_MEMBERS(OrkaDbDatabase, OdDbDatabase)

OrkaDbDatabase::OrkaDbDatabase() : m_currentSpace(getModelSpaceId()) {}

OdSmartPtr<OrkaDbDatabase> OrkaDbDatabase::createObject() {
  return OdRxObjectImpl<OrkaDbDatabase>::createObject();
}

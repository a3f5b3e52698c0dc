// Keyed collections of rx objects and the system registry that holds them.
#pragma once

#include "drawing/RxObject.h"

class OdRxDictionaryIterator;
using OdRxDictionaryIteratorPtr = OdSmartPtr<OdRxDictionaryIterator>;

// Keys are case-sensitive. putAt replaces an entry under the same key and hands the
// previous one back; remove hands back what it removed; an absent key is never an error.
class DRAWING_API OdRxDictionary : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdRxDictionary)
 public:
  virtual OdRxObjectPtr getAt(const OdString& key) const = 0;
  virtual OdRxObjectPtr putAt(const OdString& key, OdRxObject* object,
                              OdUInt32* retId = nullptr) = 0;
  virtual OdRxObjectPtr remove(const OdString& key) = 0;
  virtual bool has(const OdString& key) const = 0;
  virtual OdUInt32 numEntries() const = 0;
  // Iterates over a snapshot of the entries, in key order.
  virtual OdRxDictionaryIteratorPtr newIterator() const = 0;
};
using OdRxDictionaryPtr = OdSmartPtr<OdRxDictionary>;

class DRAWING_API OdRxDictionaryIterator : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdRxDictionaryIterator)
 public:
  virtual bool done() const = 0;
  virtual bool next() = 0;
  virtual OdString getKey() const = 0;
  virtual OdRxObjectPtr object() const = 0;
};

DRAWING_API OdRxDictionaryPtr odrxCreateRxDictionary();
// The same, safe from any thread: writers take a lock, lookups take none and always find
// an entry whole and alive.
DRAWING_API OdRxDictionaryPtr odrxCreateSyncRxDictionary();

// The system registry. Raises OdError(eNotInitializedYet) before odrxInitialize.
DRAWING_API OdRxDictionaryPtr odrxSysRegistry();

// Starts the library: the system registry with "ODDB_SYSVARDICT" and "ODDB_SETVARDICT",
// holding the library's own drawing variables. A second call starts afresh.
DRAWING_API void odrxInitialize();
// Drops the system registry and everything only it holds.
DRAWING_API void odrxUninitialize();
DRAWING_API bool odrxIsInitialized();

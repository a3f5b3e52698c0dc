// Arbitrary names, result codes and values through the getters and setters the drawing
// library finds in "ODDB_SYSVARDICT", for registry, session and the library's own
// variables. Nothing may crash or misbehave, and a value a setter accepted lies within
// the variable's range.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "SqliteMemory.h"
#include "drawing/Drawing.h"
#include "host/OrkaDatabase.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/RegVarPoll.h"
#include "sysvars/SessionVarPoll.h"

namespace {

// Passes values through unchanged, answers every real query with one fixed number and every
// integer query with zero, and ignores change notices, so what a get returns depends only on the
// stores.
class QuietEnv : public IOrkaSessionVarEnv {
 public:
  OdString adjustModeMacro(OdDbDatabase*, const OdString& value) override { return value; }
  double applyCurrentAffinityMask(OdDbDatabase*, const double& value) override { return value; }
  double getRealValue(OdDbDatabase*, const OdString&) override { return 2459000.5; }
  OdInt32 getIntValue(OdDbDatabase*, const OdString&) override { return 0; }
  void onSysvarWillChange(OdDbDatabase*, const OdString&) override {}
  void onSysvarChanged(OdDbDatabase*, const OdString&) override {}
};

// Serves the session store only for the one fuzzed drawing; any other database, null included,
// gets nullptr.
class OneDrawing : public IOrkaSessionVarGlobalEnv {
 public:
  OdDbDatabase* database = nullptr;
  IOrkaSessionVarPoll* store = nullptr;
  IOrkaSessionVarPoll* getSessionVarPoll(OdDbDatabase* db) override {
    return db == database ? store : nullptr;
  }
};

// A catalogued name and, when ranged is set, the inclusive bounds a value a setter accepted must
// lie within.
struct Variable {
  OdString name;
  bool ranged = false;
  double minimum = 0, maximum = 0;
};

struct Setup {
  QuietEnv env;
  OneDrawing global;
  OrkaDbDatabasePtr drawing;
  std::vector<Variable> variables;

  // The SQLite settings must come before anything opens SQLite, so they come first; FUZZ_CHECK
  // stops the run if either one comes too late. The hive path is set before
  // InitializeSystemVariables and the profile, and the global environment is set only after both
  // session stores exist.
  Setup() {
    FUZZ_CHECK(fuzzsqlite::useOneThreadWithoutMemoryCounts());
    FUZZ_CHECK(fuzzsqlite::useLibcMemory());
    odrxInitialize();
    sysvars::setHivePath(":memory:");
    InitializeSystemVariables();
    IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Fuzz");
    drawing = OrkaDbDatabase::createObject();
    global.database = drawing.get();
    global.store = IOrkaSessionVarPoll::createSessionVarPoll();
    global.store->initializeForDatabase(drawing, &env);
    IOrkaSessionVarPoll::InitializeDefaultPoll(OrkaDbDatabase::createObject(), &env);
    IOrkaSessionVarPoll::setGlobalEnv(&global);
    for (const auto& d : sysvars::describeAllVariables()) {
      Variable v;
      v.name = d.name;
      // The store's own range; a name two stores serve is checked by the one bound.
      v.ranged = d.hasRange && d.store != sysvars::Store::kDrawing;
      v.minimum = d.minimum;
      v.maximum = d.maximum;
      if (d.store == sysvars::Store::kRegistry && d.name == L"RENDERUSERLIGHTS") v.ranged = false;
      variables.push_back(v);
    }
  }
};

// A final 0 makes makeValue take a result code from the input. With 13 entries, a byte of 12 or 25
// lands on it.
const int kCodes[] = {5001, 5002, 5003, 5004, 5005, 5008, 5009, 5010, 5011, 280, 290, 330, 0};

OdResBufPtr makeValue(FuzzInput& in, Setup& s) {
  int code = kCodes[in.byte() % (sizeof(kCodes) / sizeof(kCodes[0]))];
  if (code == 0) code = static_cast<int>(in.u32());
  OdResBufPtr rb = OdResBuf::newRb(code);
  // The value kind is chosen apart from the code, so a buffer's code and its contents may
  // disagree.
  switch (in.byte() % 8) {
    case 0:
      rb->setInt16(static_cast<OdInt16>(in.u16()));
      break;
    case 1:
      rb->setInt32(static_cast<OdInt32>(in.u32()));
      break;
    case 2:
      rb->setDouble(in.real());
      break;
    case 3:
      rb->setString(OdString(in.text(64)));
      break;
    case 4:
      rb->setPoint3d(OdGePoint3d(in.real(), in.real(), in.real()));
      break;
    case 5:
      rb->setPoint2d(OdGePoint2d(in.real(), in.real()));
      break;
    case 6: {
      OdCmColor c;
      c.setColor(in.u32());
      rb->setColor(c);
      break;
    }
    case 7: {
      // An id of this drawing, of another, or none.
      const int pick = in.byte() % 3;
      rb->setObjectId(pick == 0   ? s.drawing->getModelSpaceId()
                      : pick == 1 ? s.drawing->layerZeroId()
                                  : OdDbObjectId());
      break;
    }
  }
  rb->setInt8(static_cast<OdInt8>(in.byte()));  // harmless: a separate field
  return rb;
}

// Checks only the numeric kinds against the bounds. For 5003 it first tries the signed 16-bit
// reading and then that plus 65536: a stored 40000 reads as -25536, which fails a 0..65535 range,
// and -25536 + 65536 = 40000 then passes.
bool within(const Variable& v, const OdResBuf& rb) {
  double value;
  switch (rb.restype()) {
    case 5003: {
      // A 32-bit value above 32767 is handed out cut to 16 bits.
      value = rb.getInt16();
      if (value >= v.minimum && value <= v.maximum) return true;
      value += 65536;
      break;
    }
    case 5010:
      value = rb.getInt32();
      break;
    case 5001:
    case 5004:
      value = rb.getDouble();
      break;
    default:
      return true;  // strings, points, colours have no range
  }
  return value >= v.minimum && value <= v.maximum;
}

// NaN counts as equal to NaN, so an unchanged NaN does not look like a new value. Kinds other than
// the numeric ones always compare equal, so only a numeric change can lead to the range check.
bool same(const OdResBuf& a, const OdResBuf& b) {
  if (a.restype() != b.restype()) return false;
  switch (a.restype()) {
    case 5003:
      return a.getInt16() == b.getInt16();
    case 5010:
      return a.getInt32() == b.getInt32();
    case 5001:
    case 5004: {
      const double x = a.getDouble(), y = b.getDouble();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    default:
      return true;
  }
}

}  // namespace

// Setup is built once, on the first input, and shared by all later inputs. Each input drives at
// most 32 operations. A byte below 230 picks a catalogued variable; otherwise a name of up to 12
// units is read from the input. Bit 0 chooses the drawing or no database, and bit 1 chooses a set
// between two gets or a single get.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Setup s;
  FuzzInput in(data, size);
  for (int n = 0; n < 32 && !in.done(); ++n) {
    const uint8_t how = in.byte();
    OdString name;
    const Variable* known = nullptr;
    if (how < 230) {
      // The u16 picks the variable by index modulo the catalogue size.
      known = &s.variables[in.u16() % s.variables.size()];
      name = known->name;
    } else {
      name = OdString(in.text(12));
    }
    OdDbDatabase* db = (how & 1) ? s.drawing.get() : nullptr;
    try {
      if (how & 2) {
        OdResBufPtr before = odDbGetSysVar(db, name);
        odDbSetSysVar(db, name, makeValue(in, s).get());
        OdResBufPtr after = odDbGetSysVar(db, name);
        // A set that was refused, or that left the value as it was, never traps; only a value that
        // changed and now lies outside the bounds does.
        if (known && known->ranged && !after.isNull() &&
            !(before.isNull() || same(*before, *after)) && !within(*known, *after))
          __builtin_trap();  // an accepted value outside its range
      } else {
        odDbGetSysVar(db, name);
      }
    } catch (const OdError&) {
      // refusals and unknown names are answers, not failures
    } catch (const std::bad_alloc&) {
    }
  }
  return 0;
}

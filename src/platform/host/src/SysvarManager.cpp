// The host's variable manager: reads and sets variables by name through the drawing
// library's getvar and setvar, on the host's current drawing, so every value passes
// through the variable's own setter. Refusals by a setter propagate as exceptions.
#include <cwchar>
#include <cwctype>

#include "drawing/Drawing.h"
#include "host/HostControl.h"
#include "host/OrkaCommon.h"

namespace {

// Target of every getvar and setvar call; set only through setCurrentDatabase and not owned here.
OdDbDatabase* gCurrentDatabase = nullptr;

// The integer codes; setInteger picks the matching setter for each.
bool isInteger(int code) {
  return code == OdResBufCode::kRtInt16 || code == OdResBufCode::kRtInt32 ||
         code == OdResBufCode::kDxfBool || code == OdResBufCode::kDxfInt8;
}
// All three real codes are stored and read as double.
bool isReal(int code) {
  return code == OdResBufCode::kRtDouble || code == OdResBufCode::kRtAngle ||
         code == OdResBufCode::kRtOrient;
}

// Base 10; leading and trailing whitespace are accepted, anything else fails, and errno rejects
// out-of-range text. " 42 " gives 42, while "42x" and "" fail.
bool parseInteger(const OdChar* text, long long& out) {
  if (!text) return false;
  OdChar* end = nullptr;
  errno = 0;
  out = std::wcstoll(text, &end, 10);
  while (end && std::iswspace(static_cast<wint_t>(*end))) ++end;
  return errno == 0 && end && end != text && *end == 0;
}

bool parseReal(const OdChar* text, double& out) {
  if (!text) return false;
  OdChar* end = nullptr;
  out = std::wcstod(text, &end);
  while (end && std::iswspace(static_cast<wint_t>(*end))) ++end;
  return end && end != text && *end == 0;
}

class SysvarManager : public IOrkaSysvarManager {
 public:
  // The code the variable's getter produces is the code its setter takes.
  int codeOf(const RkString& name, OdResBufPtr* current = nullptr) {
    // A null buffer gives code 0, which no read or set accepts, so those calls return kWrongType;
    // an error thrown by the getter passes through to the caller.
    OdResBufPtr rb = odDbGetSysVar(gCurrentDatabase, name.c_str());
    if (rb.isNull()) return 0;
    if (current) *current = rb;
    return rb->restype();
  }

  int setInteger(const RkString& name, long long v) {
    const int code = codeOf(name);
    // An integer for a real-typed variable is set as a double, e.g. 3 becomes 3.0 on an angle
    // variable.
    if (!isInteger(code)) return isReal(code) ? setReal(name, static_cast<double>(v)) : kWrongType;
    OdResBufPtr rb = OdResBuf::newRb(code);
    switch (code) {
      case OdResBufCode::kRtInt16:
        // Narrowing casts have no range check, so a value beyond the variable's width is cut to
        // that width.
        rb->setInt16(static_cast<OdInt16>(v));
        break;
      case OdResBufCode::kDxfBool:
        // Any nonzero value becomes true.
        rb->setBool(v != 0);
        break;
      case OdResBufCode::kDxfInt8:
        rb->setInt8(static_cast<OdInt8>(v));
        break;
      default:
        rb->setInt32(static_cast<OdInt32>(v));
        break;
    }
    odDbSetSysVar(gCurrentDatabase, name.c_str(), rb.get());
    return kOk;
  }

  int setReal(const RkString& name, double v) {
    const int code = codeOf(name);
    // Unlike setInteger, a real is never converted for an integer-typed variable.
    if (!isReal(code)) return kWrongType;
    OdResBufPtr rb = OdResBuf::newRb(code);
    rb->setDouble(v);
    odDbSetSysVar(gCurrentDatabase, name.c_str(), rb.get());
    return kOk;
  }

  int readInteger(const RkString& name, long long& out) {
    OdResBufPtr rb;
    // Each integer type is widened to long long; a bool reads as 0 or 1.
    switch (codeOf(name, &rb)) {
      case OdResBufCode::kRtInt16:
        out = rb->getInt16();
        return kOk;
      case OdResBufCode::kRtInt32:
        out = rb->getInt32();
        return kOk;
      case OdResBufCode::kDxfBool:
        out = rb->getBool() ? 1 : 0;
        return kOk;
      case OdResBufCode::kDxfInt8:
        out = rb->getInt8();
        return kOk;
      default:
        return kWrongType;
    }
  }

  int readReal(const RkString& name, double& out) {
    OdResBufPtr rb;
    if (!isReal(codeOf(name, &rb))) return kWrongType;
    out = rb->getDouble();
    return kOk;
  }

  int isVarDefined(const RkString& name) override {
    try {
      // A variable counts as defined if its getter does not throw, even when it returns no buffer.
      odDbGetSysVar(gCurrentDatabase, name.c_str());
      return 1;
    } catch (const OdError&) {
      return 0;
    }
  }
  int getVarType(const RkString& name) override { return codeOf(name); }
  // A null out skips the store but still returns the result code; the flag arguments are ignored
  // throughout.
  int getVarBool(const RkString& name, bool* out, int) override {
    long long v = 0;
    int rc = readInteger(name, v);
    if (rc == kOk && out) *out = v != 0;
    return rc;
  }
  int setVarBool(const RkString& name, bool v, int, int) override { return setInteger(name, v); }
  int getVarInt16(const RkString& name, OdInt16* out, int) override {
    long long v = 0;
    int rc = readInteger(name, v);
    // An Int32 variable read here is narrowed to 16 bits.
    if (rc == kOk && out) *out = static_cast<OdInt16>(v);
    return rc;
  }
  int setVarInt16(const RkString& name, OdInt16 v, int, int) override {
    return setInteger(name, v);
  }
  int getVarDouble(const RkString& name, double* out, int) override {
    double v = 0;
    int rc = readReal(name, v);
    if (rc == kOk && out) *out = v;
    return rc;
  }
  int setVarDouble(const RkString& name, double v, int, int) override { return setReal(name, v); }
  // Shares the double path, so any real code is accepted, not only angles.
  int getVarAngle(const RkString& name, double* out, int flags) override {
    return getVarDouble(name, out, flags);
  }
  int setVarAngle(const RkString& name, double v, int, int) override { return setReal(name, v); }
  int getVarPoint2d(const RkString& name, OdGePoint2d* out, int) override {
    OdResBufPtr rb;
    if (codeOf(name, &rb) != OdResBufCode::kRtPoint2d) return kWrongType;
    if (out) *out = rb->getPoint2d();
    return kOk;
  }
  int setVarPoint2d(const RkString& name, const OdGePoint2d& v, int, int) override {
    if (codeOf(name) != OdResBufCode::kRtPoint2d) return kWrongType;
    OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtPoint2d);
    rb->setPoint2d(v);
    odDbSetSysVar(gCurrentDatabase, name.c_str(), rb.get());
    return kOk;
  }
  int getVarPoint3d(const RkString& name, OdGePoint3d* out, int) override {
    OdResBufPtr rb;
    if (codeOf(name, &rb) != OdResBufCode::kRtPoint3d) return kWrongType;
    if (out) *out = rb->getPoint3d();
    return kOk;
  }
  int setVarPoint3d(const RkString& name, const OdGePoint3d& v, int, int) override {
    if (codeOf(name) != OdResBufCode::kRtPoint3d) return kWrongType;
    OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtPoint3d);
    rb->setPoint3d(v);
    odDbSetSysVar(gCurrentDatabase, name.c_str(), rb.get());
    return kOk;
  }
  int getVarColor(const RkString& name, OdCmColor* out, int) override {
    OdResBufPtr rb;
    if (codeOf(name, &rb) != OdResBufCode::kRtColor) return kWrongType;
    if (out) *out = rb->getColor();
    return kOk;
  }
  int setVarColor(const RkString& name, const OdCmColor& v, int, int) override {
    if (codeOf(name) != OdResBufCode::kRtColor) return kWrongType;
    OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtColor);
    rb->setColor(v);
    odDbSetSysVar(gCurrentDatabase, name.c_str(), rb.get());
    return kOk;
  }
  // The unused slots return kUnknownVariable whatever the name.
  int unusedSlot16() override { return kUnknownVariable; }
  int unusedSlot17() override { return kUnknownVariable; }
  int unusedSlot18() override { return kUnknownVariable; }
  int unusedSlot19() override { return kUnknownVariable; }
  int unusedSlot20() override { return kUnknownVariable; }
  int getVarInt(const RkString& name, int* out, int) override {
    long long v = 0;
    int rc = readInteger(name, v);
    if (rc == kOk && out) *out = static_cast<int>(v);
    return rc;
  }
  int unusedSlot22() override { return kUnknownVariable; }
  int unusedSlot23() override { return kUnknownVariable; }
  int unusedSlot24() override { return kUnknownVariable; }
  int unusedSlot25() override { return kUnknownVariable; }
  int unusedSlot26() override { return kUnknownVariable; }
  int unusedSlot27() override { return kUnknownVariable; }
  int unusedSlot28() override { return kUnknownVariable; }
  int unusedSlot29() override { return kUnknownVariable; }
  int getVarString(const RkString& name, RkString* out, int) override {
    OdResBufPtr rb;
    if (codeOf(name, &rb) != OdResBufCode::kRtString) return kWrongType;
    // Copied into an RkString so the text outlives rb.
    if (out) *out = RkString(rb->getString());
    return kOk;
  }
  // Text for a variable of another type is read as a number of that type.
  int setVarString(const RkString& name, const RkString& value, int, int) override {
    const int code = codeOf(name);
    if (code == OdResBufCode::kRtString) {
      OdResBufPtr rb = OdResBuf::newRb(code);
      rb->setString(value.c_str());
      odDbSetSysVar(gCurrentDatabase, name.c_str(), rb.get());
      return kOk;
    }
    long long i = 0;
    double d = 0;
    // Only the variable's own kind of number is tried: "12" sets an Int16 variable to 12 and "3"
    // sets a real one to 3.0, while "1.5" for an integer variable returns kWrongType.
    if (isInteger(code) && parseInteger(value.c_str(), i)) return setInteger(name, i);
    if (isReal(code) && parseReal(value.c_str(), d)) return setReal(name, d);
    return kWrongType;
  }
  int unusedSlot32() override { return kUnknownVariable; }
  int unusedSlot33() override { return kUnknownVariable; }
  int setVarInt(const RkString& name, int value, int, int) override {
    return setInteger(name, value);
  }
};

}  // namespace

namespace OrkaHostControl {

IOrkaSysvarManager* builtInSysvarManager() {
  // One instance per process; its only state is gCurrentDatabase.
  static SysvarManager manager;
  return &manager;
}

// The caller keeps the database alive while the manager is used; null makes the getvar calls run
// without a database.
void setCurrentDatabase(OdDbDatabase* database) {
  gCurrentDatabase = database;
}
OdDbDatabase* currentDatabase() {
  return gCurrentDatabase;
}

}  // namespace OrkaHostControl

#include "registry/RegVarPoll.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

#include "catalogue/StoreDescriptions.h"
#include "catalogue/Version.h"
#include "drawing/OdError.h"
#include "host/OrkaCommon.h"
#include "platform/os/Registry.h"
#include "platform/os/Screen.h"
#include "platform/os/Text.h"
#include "registry/Policy.h"
#include "sysvars/History.h"

// What a cached get or an unchanged set runs is written out in place.
#if defined(_MSC_VER)
#define REGVAR_INLINE __forceinline
#else
#define REGVAR_INLINE inline __attribute__((always_inline))
#endif
#if defined(_MSC_VER)
#define REGVAR_NOINLINE __declspec(noinline)
#else
#define REGVAR_NOINLINE __attribute__((noinline))
#endif

namespace sysvars {

bool gRegVarPollDefaultsOnly = false;

namespace {

using os::RegKey;

// The registry key of the profile, open for one access.
using OpenKey = os::ScopedKey;

// What a read found. Only a value that is not there, or a fixed-size value of another
// size, may be replaced by the default: anything else the hive holds (a value it could
// not read just now, a text above the limit) stays as it is.
enum class Read { kValue, kAbsent, kUnreadable };

Read outcome(long status) {
  return status == os::kRegNotFound ? Read::kAbsent : Read::kUnreadable;
}

// Fixed-size values: the registry data must be exactly as long as the value.
template <class T>
Read readBytes(RegKey key, const OdChar* name, T& out) {
  unsigned char buffer[sizeof(T)];
  OdUInt32 size = sizeof(T);
  const long status = os::regQueryValue(key, name, nullptr, buffer, &size);
  if (status == os::kRegMoreData) return Read::kAbsent;
  if (status != os::kRegOk) return outcome(status);
  if (size != sizeof(T)) return Read::kAbsent;
  std::memcpy(&out, buffer, sizeof(T));
  return Read::kValue;
}

Read readValue(RegKey key, const OdChar* name, OdInt32& out) {
  return readBytes(key, name, out);
}
Read readValue(RegKey key, const OdChar* name, double& out) {
  return readBytes(key, name, out);
}

Read readValue(RegKey key, const OdChar* name, OdGePoint3d& out) {
  double xyz[3];
  const Read read = readBytes(key, name, xyz);
  if (read == Read::kValue) out = OdGePoint3d(xyz[0], xyz[1], xyz[2]);
  return read;
}

Read readValue(RegKey key, const OdChar* name, OdGePoint2d& out) {
  double xy[2];
  const Read read = readBytes(key, name, xy);
  if (read == Read::kValue) out = OdGePoint2d(xy[0], xy[1]);
  return read;
}

Read readValue(RegKey key, const OdChar* name, OdCmColor& out) {
  OdUInt32 word = 0;
  const Read read = readBytes(key, name, word);
  if (read == Read::kValue) out.setColor(word);
  return read;
}

// Texts up to the stored-value limit, whole, so a long path is never cut. Most fit the
// first buffer and take one query; a longer one is asked again with the size the first
// answer gave. The text ends at its first NUL.
Read readValue(RegKey key, const OdChar* name, OdString& out) {
  std::vector<OdChar> text(256, 0);
  OdUInt32 got = static_cast<OdUInt32>(text.size() * sizeof(OdChar));
  long status = os::regQueryValue(key, name, nullptr, text.data(), &got);
  if (status == os::kRegMoreData) {
    text.assign(got / sizeof(OdChar) + 1, 0);
    status = os::regQueryValue(key, name, nullptr, text.data(), &got);
  }
  if (status != os::kRegOk) return outcome(status);
  std::size_t units = got / sizeof(OdChar);
  out = OdString(text.data(),
                 static_cast<std::size_t>(std::find(text.begin(), text.begin() + units, OdChar(0)) -
                                          text.begin()));
  return Read::kValue;
}

// A value somebody set is written durably; a default written back need not be, and may
// be offered only where there is no value yet.
enum class Write { kSet, kWriteBack, kWriteBackIfAbsent };

bool write(RegKey key, const OdChar* name, OdUInt32 type, const void* data, OdUInt32 size,
           Write kind) {
  switch (kind) {
    case Write::kSet:
      return os::regSetValue(key, name, type, data, size) == os::kRegOk;
    case Write::kWriteBack:
      return os::regWriteBackValue(key, name, type, data, size) == os::kRegOk;
    case Write::kWriteBackIfAbsent:
      break;
  }
  return os::regWriteBackValueIfAbsent(key, name, type, data, size) == os::kRegOk;
}

bool writeValue(RegKey key, const OdChar* name, OdInt32 v, Write kind) {
  return write(key, name, os::kRegDword, &v, 4, kind);
}
bool writeValue(RegKey key, const OdChar* name, double v, Write kind) {
  return write(key, name, os::kRegBinary, &v, 8, kind);
}
bool writeValue(RegKey key, const OdChar* name, const OdGePoint3d& v, Write kind) {
  const double xyz[3] = {v.x, v.y, v.z};
  return write(key, name, os::kRegBinary, xyz, 24, kind);
}
bool writeValue(RegKey key, const OdChar* name, const OdGePoint2d& v, Write kind) {
  const double xy[2] = {v.x, v.y};
  return write(key, name, os::kRegBinary, xy, 16, kind);
}
bool writeValue(RegKey key, const OdChar* name, const OdCmColor& v, Write kind) {
  OdUInt32 word = v.color();
  return write(key, name, os::kRegDword, &word, 4, kind);
}
bool writeValue(RegKey key, const OdChar* name, const OdString& v, Write kind) {
  const OdUInt32 size =
      static_cast<OdUInt32>((static_cast<std::size_t>(v.getLength()) + 1) * sizeof(OdChar));
  return write(key, name, os::kRegSz, v.c_str(), size, kind);
}

// Unchanged tests of the families.
bool same(OdInt32 a, OdInt32 b) {
  return a == b;
}
bool same(double a, double b) {
  return std::fabs(a - b) <= 1e-10;
}
bool same(const OdString& a, const OdString& b) {
  return a == b;
}
bool same(const OdGePoint3d& a, const OdGePoint3d& b) {
  return a.isEqualTo(b);
}
bool same(const OdGePoint2d& a, const OdGePoint2d& b) {
  return a.isEqualTo(b);
}
bool same(const OdCmColor& a, const OdCmColor& b) {
  return !(a != b);
}

void checkRange(const IntVar& var, OdInt32 v) {
  if (var.hasRange && (v < var.minimum || v > var.maximum))
    throw OdError_InvalidSysvarValue(OdString(*var.name), static_cast<int>(var.minimum),
                                     static_cast<int>(var.maximum));
}
void checkRange(const DoubleVar& var, double v) {
  // Written so that NaN fails the test too.
  if (var.hasRange && !(v >= var.minimum && v <= var.maximum))
    throw OdError_InvalidSysvarValue(OdString(*var.name), var.minimum, var.maximum);
}
// A text must fit the stored-value limit, in its stored form, or it could not be read back.
void checkRange(const StringVar&, const OdString& v) {
  std::size_t units = static_cast<std::size_t>(v.getLength()) + 1;  // UTF-16, with the NUL
#if WCHAR_MAX > 0xFFFF
  for (const OdChar* c = v.c_str(); *c; ++c)
    if (static_cast<OdUInt32>(*c) > 0xFFFF) ++units;  // stored as a surrogate pair
#endif
  const std::size_t bytes = units * 2;
  if (bytes <= os::kLargestValue) return;
  throw OdError(eInvalidInput,
                OdString().format(L"the text takes %lu bytes stored, above the limit of "
                                  L"%lu bytes (%lu characters) for a stored value",
                                  static_cast<unsigned long>(bytes),
                                  static_cast<unsigned long>(os::kLargestValue),
                                  static_cast<unsigned long>(os::kLargestValue / 2 - 1)));
}
template <class Var, class T>
void checkRange(const Var&, const T&) {}

// Administrator policy: a default of the policy replaces the catalogue's, and a locked
// variable refuses every value but its own.
template <class Var>
auto defaultOf(const Var& var) -> decltype(var.defaultValue()) {
  const auto* policy =
      registryPolicy().defaultValue<decltype(var.defaultValue())>(var.name->c_str());
  return policy ? *policy : var.defaultValue();
}
OdError lockRefusal(const RkConstString& name) {
  return OdError(eIsWriteProtected,
                 OdString(name) + OdString(L" is locked by policy (") +
                     OdString(os::fromUtf8(registryPolicy().lockSource(name.c_str()))) +
                     OdString(L")"));
}

}  // namespace

}  // namespace sysvars

using namespace sysvars;

COrkaRegVarPoll::COrkaRegVarPoll() = default;

COrkaRegVarPoll::~COrkaRegVarPoll() {
  if (!m_envReactors.empty()) {
    if (IOrkaQAToolsInternalInterface* qa = getQASystemService())
      qa->reportRegVarPollReactorsLeft();
  }
}

IOrkaRegVarPollBase::~IOrkaRegVarPollBase() = default;

template <class Var, class T>
const T& COrkaRegVarPoll::load(RegVarSlot<T>& slot, const Var& var) {
  if (slot.loadedIn == m_generation) return slot.value;
  const OdChar* name = var.name->c_str();
  const T* locked = registryPolicy().locked<T>(name);
  slot.locked = locked != nullptr;
  if (locked) {  // the hive is left alone
    slot.value = *locked;
    slot.stamp = 0;
    slot.loadedIn = m_generation;
    return slot.value;
  }
  // A stamp taken before the read: a change by another process meanwhile makes it old,
  // never the value. One taken before an earlier read serves as well (older only means
  // an unchanged set writes once more), and spares a statement per value.
  if (m_loadStamp == 0) m_loadStamp = os::regChangeStamp();
  const OdUInt64 stamp = m_loadStamp;
  slot.stamp = 0;
  OpenKey key(m_key.c_str());
  // In a fresh profile one statement does for each variable what a read and a write-back
  // would: the default lands where there is no value, and a value found is read as usual.
  if (key && m_profileLooksFresh && !gRegVarPollDefaultsOnly) {
    T value = defaultOf(var);
    if (writeValue(key.get(), name, value, Write::kWriteBackIfAbsent)) {
      slot.value = value;
      slot.stamp = stamp;
      slot.loadedIn = m_generation;
      return slot.value;
    }
  }
  const Read read = !key                      ? Read::kUnreadable
                    : gRegVarPollDefaultsOnly ? Read::kAbsent
                                              : readValue(key.get(), name, slot.value);
  m_profileLooksFresh = read == Read::kAbsent && !gRegVarPollDefaultsOnly;
  if (read == Read::kValue) {
    slot.stamp = stamp;
  } else {
    slot.value = defaultOf(var);
    // A value the hive holds but could not hand over is the user's: it stays stored, and
    // the default serves only this process. A default written back on a first read is
    // nobody's change and need not be flushed; in a reset it is one, and is.
    HistoryCause cause(gRegVarPollDefaultsOnly ? ChangeCause::kReset : ChangeCause::kNotRecorded);
    if (read == Read::kAbsent &&
        writeValue(key.get(), name, slot.value,
                   gRegVarPollDefaultsOnly ? Write::kSet : Write::kWriteBack))
      slot.stamp = stamp;
  }
  slot.loadedIn = m_generation;
  return slot.value;
}

// Writes the slot's value; stamp was taken before the write.
template <class T>
void COrkaRegVarPoll::persist(RegVarSlot<T>& slot, const RkConstString& name, OdUInt64 stamp) {
  slot.stamp = 0;
  OpenKey key(m_key.c_str());
  if (!key)
    os::regNoteFailedWrite();
  else if (writeValue(key.get(), name.c_str(), slot.value, Write::kSet))
    slot.stamp = stamp;
}

namespace {
bool veto(COrkaRegVarPoll& p, const RkConstString& n, OdInt32 v) {
  return p.notifyIntChanging(n, v);
}
bool veto(COrkaRegVarPoll& p, const RkConstString& n, double v) {
  return p.notifyDoubleChanging(n, v);
}
bool veto(COrkaRegVarPoll& p, const RkConstString& n, const OdString& v) {
  return p.notifyStringChanging(n, v);
}
bool veto(COrkaRegVarPoll& p, const RkConstString& n, const OdGePoint3d& v) {
  return p.notifyPoint3dChanging(n, v);
}
bool veto(COrkaRegVarPoll& p, const RkConstString& n, const OdGePoint2d& v) {
  return p.notifyPoint2dChanging(n, v);
}
bool veto(COrkaRegVarPoll& p, const RkConstString& n, const OdCmColor& v) {
  return p.notifyColorChanging(n, v);
}
// The path-like strings are validated by the reactors before they are taken.
bool validate(COrkaRegVarPoll& p, const StringVar& var, const OdString& v) {
  return !var.validated || p.notifyValidateString(*var.name, v);
}
template <class Var, class T>
bool validate(COrkaRegVarPoll&, const Var&, const T&) {
  return true;
}
}  // namespace

// The set of the value the slot already holds: nothing is announced. A locked slot holds
// the lock's value, and a set to it is no change: nothing is written either. Unlocked,
// the hive may hold something else (another process wrote since, or the value never
// reached it), so its change stamp is asked every time; when it moved, or the value was
// never known to be the hive's, the set is written again. True when the set is done.
template <class T>
REGVAR_INLINE bool COrkaRegVarPoll::keepUnchanged(RegVarSlot<T>& slot, const RkConstString& name,
                                                  const T& value) {
  if (!isLoaded(slot) || !same(slot.value, value)) return false;
  if (slot.locked) return true;
  const OdUInt64 now = os::regChangeStamp();
  if (slot.stamp == 0 || now != slot.stamp) rewrite(slot, name, now);
  return true;
}

template <class T>
REGVAR_NOINLINE void COrkaRegVarPoll::rewrite(RegVarSlot<T>& slot, const RkConstString& name,
                                              OdUInt64 now) {
  if (slot.stamp != 0) m_loadStamp = now;  // later reads may take this one
  persist(slot, name, now);
}

// One copy per family, shared by the typed setters (the binding's have their own).
template <class Var, class T>
REGVAR_NOINLINE void COrkaRegVarPoll::set(RegVarSlot<T>& slot, const Var& var, const T& value) {
  if (!keepUnchanged(slot, *var.name, value)) change(slot, var, value);
}

// A set that is not an unchanged one of an unlocked value.
template <class Var, class T>
void COrkaRegVarPoll::change(RegVarSlot<T>& slot, const Var& var, const T& value) {
  const RkConstString& name = *var.name;
  // A lock refuses before anyone is asked; its own value is no change.
  if (slot.loadedIn == m_generation
          ? slot.locked
          : (slot.locked = registryPolicy().locked<T>(name.c_str()) != nullptr)) {
    if (same(load(slot, var), value)) return;
    throw lockRefusal(name);
  }
  if (!veto(*this, name, value)) return;
  if (!validate(*this, var, value)) return;
  checkRange(var, value);
  slot.value = value;
  slot.loadedIn = m_generation;
  // A value that cannot be saved stays in the cache and is still announced; the
  // registry layer counts the failure so a tool can say so. The stamp of the last load
  // serves as the written value's: taken before this write, it can only be older than
  // need be, which costs a later unchanged set one more write, never a lost one.
  if (m_loadStamp == 0) m_loadStamp = os::regChangeStamp();
  persist(slot, name, m_loadStamp);
  notifyChanged(name);
}

// OdResBuf forms. A getter fills the caller's buffer in place when it already has a code
// the family hands out, and otherwise replaces it with a new one; a setter takes only
// the codes of its family and ignores anything else.
//
// Written out (always inlined) in each variable's members and binding functions, where
// the descriptor is a constant: a cached get or an unchanged set of a variable makes no
// call of the store's own.

namespace {

template <class Var, class T>
REGVAR_INLINE void assign(COrkaRegVarPoll& poll, RegVarSlot<T>& slot, const Var& var,
                          const T& value) {
  if (!poll.keepUnchanged(slot, *var.name, value)) poll.change(slot, var, value);
}

REGVAR_INLINE void fillResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdInt32>& slot, const IntVar& var,
                              OdResBufPtr& rb) {
  const OdInt32 v =
      poll.isLoaded(slot) ? slot.value : poll.load(slot, var);  // a cached get makes no call
  const int code = rb.isNull() ? 0 : rb->restype();
  if (var.family == IntFamily::kLong) {
    if (code != OdResBufCode::kRtInt32) rb = OdResBuf::newRb(OdResBufCode::kRtInt32);
    rb->setInt32(v);
    return;
  }
  if (code == OdResBufCode::kDxfBool && var.family == IntFamily::kShortOrOnOff) {
    rb->setBool(v != 0);
    return;
  }
  if (code != OdResBufCode::kRtInt16) rb = OdResBuf::newRb(OdResBufCode::kRtInt16);
  rb->setInt16(static_cast<OdInt16>(v));  // cut to 16 bits
}

REGVAR_INLINE void takeResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdInt32>& slot, const IntVar& var,
                              const OdResBuf* rb) {
  if (!rb) return;
  const int code = rb->restype();
  OdInt32 v;
  if (var.family == IntFamily::kLong) {
    if (code != OdResBufCode::kRtInt32) return;
    v = rb->getInt32();
  } else if (code == OdResBufCode::kRtInt16) {
    v = rb->getInt16();
  } else if (code == OdResBufCode::kDxfBool && var.family == IntFamily::kShortOrOnOff) {
    v = rb->getBool() ? 1 : 0;
  } else {
    return;
  }
  assign(poll, slot, var, v);
}

REGVAR_INLINE void fillResBuf(COrkaRegVarPoll& poll, RegVarSlot<double>& slot, const DoubleVar& var,
                              OdResBufPtr& rb) {
  const double v = poll.load(slot, var);
  const int code = rb.isNull() ? 0 : rb->restype();
  const bool inPlace = var.angle
                           ? (code == OdResBufCode::kRtAngle || code == OdResBufCode::kRtOrient)
                           : code == OdResBufCode::kRtDouble;
  if (!inPlace) rb = OdResBuf::newRb(var.angle ? OdResBufCode::kRtAngle : OdResBufCode::kRtDouble);
  rb->setDouble(v);
}

REGVAR_INLINE void takeResBuf(COrkaRegVarPoll& poll, RegVarSlot<double>& slot, const DoubleVar& var,
                              const OdResBuf* rb) {
  if (!rb) return;
  const int code = rb->restype();
  const bool taken = var.angle ? (code == OdResBufCode::kRtAngle || code == OdResBufCode::kRtOrient)
                               : code == OdResBufCode::kRtDouble;
  if (taken) assign(poll, slot, var, rb->getDouble());
}

REGVAR_INLINE void fillResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdString>& slot,
                              const StringVar& var, OdResBufPtr& rb) {
  const OdString& v = poll.load(slot, var);
  if (rb.isNull() || rb->restype() != OdResBufCode::kRtString)
    rb = OdResBuf::newRb(OdResBufCode::kRtString);
  rb->setString(v);
}

REGVAR_INLINE void takeResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdString>& slot,
                              const StringVar& var, const OdResBuf* rb) {
  if (rb && rb->restype() == OdResBufCode::kRtString) assign(poll, slot, var, rb->getString());
}

REGVAR_INLINE void fillResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdGePoint3d>& slot,
                              const Point3dVar& var, OdResBufPtr& rb) {
  const OdGePoint3d v = poll.load(slot, var);
  if (rb.isNull() || rb->restype() != OdResBufCode::kRtPoint3d)
    rb = OdResBuf::newRb(OdResBufCode::kRtPoint3d);
  rb->setPoint3d(v);
}

REGVAR_INLINE void takeResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdGePoint3d>& slot,
                              const Point3dVar& var, const OdResBuf* rb) {
  if (rb && rb->restype() == OdResBufCode::kRtPoint3d) assign(poll, slot, var, rb->getPoint3d());
}

REGVAR_INLINE void fillResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdGePoint2d>& slot,
                              const Point2dVar& var, OdResBufPtr& rb) {
  const OdGePoint2d v = poll.load(slot, var);
  if (rb.isNull() || rb->restype() != OdResBufCode::kRtPoint2d)
    rb = OdResBuf::newRb(OdResBufCode::kRtPoint2d);
  rb->setPoint2d(v);
}

REGVAR_INLINE void takeResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdGePoint2d>& slot,
                              const Point2dVar& var, const OdResBuf* rb) {
  if (rb && rb->restype() == OdResBufCode::kRtPoint2d) assign(poll, slot, var, rb->getPoint2d());
}

REGVAR_INLINE void fillResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdCmColor>& slot,
                              const ColorVar& var, OdResBufPtr& rb) {
  const OdCmColor v = poll.load(slot, var);
  if (rb.isNull() || rb->restype() != OdResBufCode::kRtColor)
    rb = OdResBuf::newRb(OdResBufCode::kRtColor);
  rb->setColor(v);
}

REGVAR_INLINE void takeResBuf(COrkaRegVarPoll& poll, RegVarSlot<OdCmColor>& slot,
                              const ColorVar& var, const OdResBuf* rb) {
  if (rb && rb->restype() == OdResBufCode::kRtColor) assign(poll, slot, var, rb->getColor());
}

}  // namespace

#define REGVAR_RESBUF_FORMS(Slot, Var)                                                          \
  void COrkaRegVarPoll::getResBuf(RegVarSlot<Slot>& slot, const Var& var, OdResBufPtr& rb) {    \
    fillResBuf(*this, slot, var, rb);                                                           \
  }                                                                                             \
  void COrkaRegVarPoll::setResBuf(RegVarSlot<Slot>& slot, const Var& var, const OdResBuf* rb) { \
    takeResBuf(*this, slot, var, rb);                                                           \
  }
REGVAR_RESBUF_FORMS(OdInt32, IntVar)
REGVAR_RESBUF_FORMS(double, DoubleVar)
REGVAR_RESBUF_FORMS(OdString, StringVar)
REGVAR_RESBUF_FORMS(OdGePoint3d, Point3dVar)
REGVAR_RESBUF_FORMS(OdGePoint2d, Point2dVar)
REGVAR_RESBUF_FORMS(OdCmColor, ColorVar)
#undef REGVAR_RESBUF_FORMS

// Profile switching.

void COrkaRegVarPoll::initializePoll(const OdString& profile) {
  m_key = profile + OdString(L"\\Config\\");
  os::regWatchProfile(profile.c_str());
  m_profileLooksFresh = false;
  m_loadStamp = 0;
  registryPolicy().load(profile);
  unloadAllSlots();
}

void COrkaRegVarPoll::reInitializePoll(const OdString& profile, bool reload) {
  m_key = profile + OdString(L"\\Config\\");
  os::regWatchProfile(profile.c_str());
  m_profileLooksFresh = false;
  m_loadStamp = 0;
  const std::set<std::wstring> policyChanges = registryPolicy().load(profile);
  if (!reload) return reloadPolicyChanges(policyChanges);
  unloadAllSlots();
  // Announced group by group, in slot order; reactors that read a variable now read it
  // from the new key.
#define REGVAR(Name) notifyChanged(k_RK_R##Name);
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_STRING(Name, Default, Validated)
#define REGVAR_POINT3D(Name, X, Y, Z)
#define REGVAR_POINT2D(Name, X, Y)
#define REGVAR_COLOR(Name, Red, Green, Blue)
#include "registry/registry_vars.def"
#define REGVAR(Name)
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max) notifyChanged(k_RK_R##Name);
#include "registry/registry_vars.def"
#define REGVAR(Name)
#define REGVAR_STRING(Name, Default, Validated) notifyChanged(k_RK_R##Name);
#include "registry/registry_vars.def"
#define REGVAR(Name)
#define REGVAR_POINT3D(Name, X, Y, Z) notifyChanged(k_RK_R##Name);
#include "registry/registry_vars.def"
#define REGVAR(Name)
#define REGVAR_POINT2D(Name, X, Y) notifyChanged(k_RK_R##Name);
#include "registry/registry_vars.def"
#define REGVAR(Name)
#define REGVAR_COLOR(Name, Red, Green, Blue) notifyChanged(k_RK_R##Name);
#include "registry/registry_vars.def"
}

// A new generation, not a store per slot: this runs at every profile switch and reset.
void COrkaRegVarPoll::unloadAllSlots() {
  ++m_generation;
}

// A lock that came, went or moved takes effect at once, and is announced.
void COrkaRegVarPoll::reloadPolicyChanges(const std::set<std::wstring>& names) {
  if (names.empty()) return;
#define REGVAR(Name)                       \
  if (names.count(k_RK_R##Name.c_str())) { \
    m_##Name.loadedIn = 0;                 \
    notifyChanged(k_RK_R##Name);           \
  }
#include "registry/registry_vars.def"
}

// Environment reactors.

void COrkaRegVarPoll::addEnvReactor(IOrkaRegVarPollEnv* env) {
  if (std::find(m_envReactors.begin(), m_envReactors.end(), env) == m_envReactors.end())
    m_envReactors.push_back(env);
}

void COrkaRegVarPoll::removeEnvReactor(IOrkaRegVarPollEnv* env) {
  for (std::size_t i = m_envReactors.size(); i-- > 0;)
    if (m_envReactors[i] == env) m_envReactors.erase(m_envReactors.begin() + static_cast<long>(i));
}

namespace {
// Every reactor is asked, even after a refusal; the list may change during the walk.
template <class Ask>
bool askAll(const std::vector<IOrkaRegVarPollEnv*>& list, Ask ask) {
  bool all = true;
  for (std::size_t i = 0; i < list.size(); ++i) all = ask(list[i]) && all;
  return all;
}
}  // namespace

bool COrkaRegVarPoll::notifyColorChanging(const RkConstString& name, const OdCmColor& value) {
  return askAll(m_envReactors,
                [&](IOrkaRegVarPollEnv* r) { return r->onColorChanging(name, value); });
}
bool COrkaRegVarPoll::notifyPoint2dChanging(const RkConstString& name, const OdGePoint2d& value) {
  return askAll(m_envReactors,
                [&](IOrkaRegVarPollEnv* r) { return r->onPoint2dChanging(name, value); });
}
bool COrkaRegVarPoll::notifyPoint3dChanging(const RkConstString& name, const OdGePoint3d& value) {
  return askAll(m_envReactors,
                [&](IOrkaRegVarPollEnv* r) { return r->onPoint3dChanging(name, value); });
}
bool COrkaRegVarPoll::notifyOtherChanging(const RkConstString& name, OdInt32 value) {
  return askAll(m_envReactors,
                [&](IOrkaRegVarPollEnv* r) { return r->onOtherChanging(name, value); });
}
bool COrkaRegVarPoll::notifyStringChanging(const RkConstString& name, const OdString& value) {
  return askAll(m_envReactors,
                [&](IOrkaRegVarPollEnv* r) { return r->onStringChanging(name, value); });
}
bool COrkaRegVarPoll::notifyDoubleChanging(const RkConstString& name, double value) {
  return askAll(m_envReactors,
                [&](IOrkaRegVarPollEnv* r) { return r->onDoubleChanging(name, value); });
}
bool COrkaRegVarPoll::notifyIntChanging(const RkConstString& name, OdInt32 value) {
  return askAll(m_envReactors,
                [&](IOrkaRegVarPollEnv* r) { return r->onIntChanging(name, value); });
}

void COrkaRegVarPoll::notifyChanging(const RkConstString& name) {
  for (std::size_t i = 0; i < m_envReactors.size(); ++i) m_envReactors[i]->onChanging(name);
}

void COrkaRegVarPoll::notifyChanged(const RkConstString& name) {
  if (OrkaSharedGlobals::GetRegSysvarReactorStateAndReset()) return;  // the host swallows one
  for (std::size_t i = 0; i < m_envReactors.size(); ++i) m_envReactors[i]->onChanged(name);
}

bool COrkaRegVarPoll::notifyValidateString(const RkConstString& name, const OdString& value) {
  for (std::size_t i = 0; i < m_envReactors.size(); ++i)
    if (!m_envReactors[i]->onValidateString(name, value)) return false;
  return true;
}

// Facade.

void IOrkaRegVarPoll::InitializePoll(const OdString& profile) {
  gOrkaRegistrySysvarPoll.initializePoll(profile);
}

void IOrkaRegVarPoll::ReInitializePoll(const OdString& profile, bool reload, bool defaultsOnly) {
  struct Restore {
    ~Restore() { gRegVarPollDefaultsOnly = false; }
  } restore;
  gRegVarPollDefaultsOnly = defaultsOnly;
  gOrkaRegistrySysvarPoll.reInitializePoll(profile, reload);
}

void IOrkaRegVarPoll::addReactor(IOrkaRegVarPollEnv* env) {
  gOrkaRegistrySysvarPoll.addEnvReactor(env);
}

void IOrkaRegVarPoll::removeReactor(IOrkaRegVarPollEnv* env) {
  gOrkaRegistrySysvarPoll.removeEnvReactor(env);
}

// Defaults that are not constants.
namespace sysvars {
namespace {
OdInt32 scaledInt(int factor) {
  return static_cast<OdInt32>(os::screenScale() * factor + 0.5);
}
double scaled(int factor) {
  return os::screenScale() * factor;
}
// The command prompt follows the host's language resources.
OdString commandLineText() {
  return OrkaLoadResourceString(59999, L"Command:");
}
const OdChar kProductWebAddress[] = L"https://www.orka-cad.example/";
constexpr bool kIsAngle_Real = false;
constexpr bool kIsAngle_Angle = true;
}  // namespace
}  // namespace sysvars

// The four members of every variable, each forwarding to its family, and its two
// binding functions, each with its family's code written out for the descriptor.
#define REGVAR_MEMBERS(Name, Type)                                               \
  const Type& COrkaRegVarPoll::get_##Name() {                                    \
    return load(m_##Name, kVar_##Name);                                          \
  }                                                                              \
  void COrkaRegVarPoll::getResBuf_##Name(OdResBufPtr& rb) {                      \
    getResBuf(m_##Name, kVar_##Name, rb);                                        \
  }                                                                              \
  void COrkaRegVarPoll::set_##Name(const Type& value) {                          \
    set(m_##Name, kVar_##Name, value);                                           \
  }                                                                              \
  void COrkaRegVarPoll::setResBuf_##Name(const OdResBuf* rb) {                   \
    setResBuf(m_##Name, kVar_##Name, rb);                                        \
  }                                                                              \
  OdResBufPtr COrkaRegVarPoll::getRegSysvar_##Name(OdDbDatabase*) {              \
    COrkaRegVarPoll& poll = gOrkaRegistrySysvarPoll;                             \
    OdResBufPtr rb; /* a local no call can reach, handed over at the end */      \
    fillResBuf(poll, poll.m_##Name, kVar_##Name, rb);                            \
    return OdResBufPtr(rb.detach(), kOdRxObjAttach);                             \
  }                                                                              \
  void COrkaRegVarPoll::setRegSysvar_##Name(OdDbDatabase*, const OdResBuf* rb) { \
    COrkaRegVarPoll& poll = gOrkaRegistrySysvarPoll;                             \
    takeResBuf(poll, poll.m_##Name, kVar_##Name, rb);                            \
  }

#define REGVAR_INT(Name, Family, Default, HasRange, Min, Max)               \
  namespace {                                                               \
  const IntVar kVar_##Name = {&k_RK_R##Name,                                \
                              IntFamily::k##Family,                         \
                              [] { return static_cast<OdInt32>(Default); }, \
                              HasRange,                                     \
                              Min,                                          \
                              Max};                                         \
  }                                                                         \
  REGVAR_MEMBERS(Name, OdInt32)
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max)     \
  namespace {                                                        \
  const DoubleVar kVar_##Name = {                                    \
      &k_RK_R##Name, kIsAngle_##Family, [] { return double(Default); }, HasRange, Min, Max}; \
  }                                                                  \
  REGVAR_MEMBERS(Name, double)
#define REGVAR_STRING(Name, Default, Validated)                                               \
  namespace {                                                                                 \
  const StringVar kVar_##Name = {&k_RK_R##Name, [] { return OdString(Default); }, Validated}; \
  }                                                                                           \
  REGVAR_MEMBERS(Name, OdString)
#define REGVAR_POINT3D(Name, X, Y, Z)                                                  \
  namespace {                                                                          \
  const Point3dVar kVar_##Name = {&k_RK_R##Name, [] { return OdGePoint3d(X, Y, Z); }}; \
  }                                                                                    \
  REGVAR_MEMBERS(Name, OdGePoint3d)
#define REGVAR_POINT2D(Name, X, Y)                                                  \
  namespace {                                                                       \
  const Point2dVar kVar_##Name = {&k_RK_R##Name, [] { return OdGePoint2d(X, Y); }}; \
  }                                                                                 \
  REGVAR_MEMBERS(Name, OdGePoint2d)
#define REGVAR_COLOR(Name, Red, Green, Blue)                  \
  namespace {                                                 \
  const ColorVar kVar_##Name = {&k_RK_R##Name, [] {           \
                                  OdCmColor c;                \
                                  c.setRGB(Red, Green, Blue); \
                                  return c;                   \
                                }};                           \
  }                                                           \
  REGVAR_MEMBERS(Name, OdCmColor)
#include "registry/registry_vars.def"
#undef REGVAR_MEMBERS

// Introspection: what the generated members do, told from the same descriptors.
namespace sysvars {

namespace {

VariableDescription describe(const RkConstString& name, const OdChar* family, int resultType,
                             std::vector<int> accepts) {
  VariableDescription d;
  d.name = name;
  d.store = Store::kRegistry;
  d.family = family;
  d.resultType = resultType;
  d.accepts = std::move(accepts);
  return d;
}

VariableDescription describe(const IntVar& var) {
  static const OdChar* const kFamilies[] = {L"short or on/off", L"short", L"long"};
  const int family = static_cast<int>(var.family);
  VariableDescription d =
      var.family == IntFamily::kLong
          ? describe(*var.name, kFamilies[family], OdResBufCode::kRtInt32, {OdResBufCode::kRtInt32})
      : var.family == IntFamily::kShort
          ? describe(*var.name, kFamilies[family], OdResBufCode::kRtInt16, {OdResBufCode::kRtInt16})
          : describe(*var.name, kFamilies[family], OdResBufCode::kRtInt16,
                     {OdResBufCode::kRtInt16, OdResBufCode::kDxfBool});
  d.hasRange = var.hasRange;
  d.integerRange = true;
  d.minimum = var.minimum;
  d.maximum = var.maximum;
  d.defaultValue = OdResBuf::newRb(d.resultType);
  d.defaultValue->setInt32(var.defaultValue());
  return d;
}

VariableDescription describe(const DoubleVar& var) {
  VariableDescription d =
      var.angle ? describe(*var.name, L"angle", OdResBufCode::kRtAngle,
                           {OdResBufCode::kRtAngle, OdResBufCode::kRtOrient})
                : describe(*var.name, L"real", OdResBufCode::kRtDouble, {OdResBufCode::kRtDouble});
  d.hasRange = var.hasRange;
  d.minimum = var.minimum;
  d.maximum = var.maximum;
  d.defaultValue = OdResBuf::newRb(d.resultType);
  d.defaultValue->setDouble(var.defaultValue());
  return d;
}

VariableDescription describe(const StringVar& var) {
  VariableDescription d =
      describe(*var.name, L"string", OdResBufCode::kRtString, {OdResBufCode::kRtString});
  d.setByHost = isVersionVariable(var.name->c_str());
  if (var.name != &k_RK_RCMDLNTEXT) {  // the host supplies that one at run time
    d.defaultValue = OdResBuf::newRb(d.resultType);
    d.defaultValue->setString(var.defaultValue());
  }
  return d;
}

VariableDescription describe(const Point3dVar& var) {
  VariableDescription d =
      describe(*var.name, L"3D point", OdResBufCode::kRtPoint3d, {OdResBufCode::kRtPoint3d});
  d.defaultValue = OdResBuf::newRb(d.resultType);
  d.defaultValue->setPoint3d(var.defaultValue());
  return d;
}

VariableDescription describe(const Point2dVar& var) {
  VariableDescription d =
      describe(*var.name, L"2D point", OdResBufCode::kRtPoint2d, {OdResBufCode::kRtPoint2d});
  d.defaultValue = OdResBuf::newRb(d.resultType);
  d.defaultValue->setPoint2d(var.defaultValue());
  return d;
}

VariableDescription describe(const ColorVar& var) {
  VariableDescription d =
      describe(*var.name, L"colour", OdResBufCode::kRtColor, {OdResBufCode::kRtColor});
  d.defaultValue = OdResBuf::newRb(d.resultType);
  d.defaultValue->setColor(var.defaultValue());
  return d;
}

}  // namespace

VariableDescription describeRegistryVariable(std::size_t index) {
  using Describer = VariableDescription (*)();
  static constexpr Describer kDescribers[] = {
#define REGVAR(Name) [] { return describe(kVar_##Name); },
#include "registry/registry_vars.def"
  };
  return kDescribers[index]();
}

std::vector<VariableDescription> describeRegistryVariables() {
  std::vector<VariableDescription> all;
  all.reserve(521);
#define REGVAR(Name) all.push_back(describe(kVar_##Name));
#include "registry/registry_vars.def"
  return all;
}

}  // namespace sysvars

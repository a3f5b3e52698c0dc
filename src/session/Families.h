// The accessor families of the session store. Each family says how its values are kept,
// read, set and handed out as OdResBuf; the store's per-variable members (generated from
// session_vars.def) forward to them with the variable's descriptor. Behaviour that needs
// the store is templated on it, so this header comes before the store's class.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <type_traits>

#include "drawing/CmColor.h"
#include "drawing/DbDatabase.h"
#include "drawing/Ge.h"
#include "drawing/OdError.h"
#include "drawing/ResBuf.h"
#include "drawing/RxDictionary.h"
#include "host/OrkaCommon.h"
#include "sysvars/SessionVarPoll.h"

// What a get or set of one variable runs is written out in the variable's own accessor,
// where its descriptor is a constant: the family code below is always inlined.
#if defined(_MSC_VER)
#define SESSION_INLINE __forceinline
#else
#define SESSION_INLINE inline __attribute__((always_inline))
#endif

// The variable's name as a wide literal, from the table's NAME.
#define SESSION_WIDEN(text) L##text
#define SESSION_NAME_TEXT(NAME) SESSION_WIDEN(#NAME)

namespace sysvars {
namespace session {

// The name passed to the environment and to errors: the text of the variable's name
// constant, made once on first use.
using NameFn = const OdString& (*)();

// ---- Ranges: inclusive, checked before anything is stored.

struct NoRange {};
constexpr NoRange noRange{};

template <class T>
struct Range {
  bool present = false;
  T min{};
  T max{};
  constexpr Range(NoRange) {}  // NOLINT: a table's noRange stands for any family's range
  constexpr Range(T lo, T hi) : present(true), min(lo), max(hi) {}
};
constexpr Range<int> range(int lo, int hi) {
  return {lo, hi};
}
constexpr Range<double> range(double lo, double hi) {
  return {lo, hi};
}

template <class V>
void checkRange(NoRange, const V&, NameFn) {}

// The refusals, out of line: a range test is written out in every setter.
[[noreturn]] void throwOutOfRange(NameFn name, int min, int max);
[[noreturn]] void throwOutOfRange(NameFn name, double min, double max);

SESSION_INLINE void checkRange(const Range<int>& r, OdInt32 value, NameFn name) {
  if (r.present && (value < r.min || value > r.max)) throwOutOfRange(name, r.min, r.max);
}

// A NaN compares false with both bounds; it would pass and spread into geometry.
SESSION_INLINE void checkRange(const Range<double>& r, double value, NameFn name) {
  if (r.present && (std::isnan(value) || value < r.min || value > r.max))
    throwOutOfRange(name, r.min, r.max);
}

// ---- Defaults, as the table writes them.

template <class T>
struct PerSet {
  T first;
  T second;
};
template <class T>
constexpr PerSet<T> perSet(T first, T second) {
  return {first, second};
}

template <class R>
struct FromHost {
  R (*read)();
};
template <class R>
constexpr FromHost<R> fromHost(R (*read)()) {
  return {read};
}

struct FromEnvironment {};
constexpr FromEnvironment fromEnvironment{};

// What one default pass knows: the default set, and the type dictionary if there is one.
struct DefaultContext {
  int selector = 0;
  OdRxDictionary* types = nullptr;
  // The result type the dictionary gives the name; the built-in one when it has no
  // whole-number record for it.
  OdInt32 resultType(const OdString& name, OdInt32 builtIn) const;
};

template <class T>
const T& resolve(const T& value, const DefaultContext&) {
  return value;
}
template <class T>
T resolve(const PerSet<T>& value, const DefaultContext& context) {
  return context.selector ? value.second : value.first;
}
template <class R>
R resolve(const FromHost<R>& value, const DefaultContext&) {
  return value.read();
}

// ---- A variable's descriptor.

template <class F>
struct Var {
  NameFn name;
  typename F::RangeType range;
};

// ---- Codecs: one OdResBuf reader and writer per value kind.

struct IntCodec {
  using Value = OdInt32;
  static Value read(const OdResBuf& rb) {
    switch (rb.restype()) {
      case OdResBufCode::kRtInt32:
        return rb.getInt32();
      case OdResBufCode::kRtInt16:
        return rb.getInt16();
      case OdResBufCode::kDxfBool:
        return rb.getBool() ? 1 : 0;
      default:
        return rb.getInt8();
    }
  }
  static void write(OdResBuf& rb, Value v) { rb.setInt16(static_cast<OdInt16>(v)); }
};
struct Int32Codec : IntCodec {
  static void write(OdResBuf& rb, Value v) { rb.setInt32(v); }
};
struct DoubleCodec {
  using Value = double;
  static Value read(const OdResBuf& rb) { return rb.getDouble(); }
  static void write(OdResBuf& rb, Value v) { rb.setDouble(v); }
};
struct StringCodec {
  using Value = OdString;
  static Value read(const OdResBuf& rb) { return rb.getString(); }
  static void write(OdResBuf& rb, const Value& v) { rb.setString(v); }
};
struct Point3dCodec {
  using Value = OdGePoint3d;
  static Value read(const OdResBuf& rb) { return rb.getPoint3d(); }
  static void write(OdResBuf& rb, const Value& v) { rb.setPoint3d(v); }
};
struct Vector3dCodec {
  using Value = OdGeVector3d;
  static Value read(const OdResBuf& rb) { return rb.getVector3d(); }
  static void write(OdResBuf& rb, const Value& v) { rb.setVector3d(v); }
};
struct Point2dCodec {
  using Value = OdGePoint2d;
  static Value read(const OdResBuf& rb) { return rb.getPoint2d(); }
  static void write(OdResBuf& rb, const Value& v) { rb.setPoint2d(v); }
};
struct ColourCodec {
  using Value = OdCmColor;
  static Value read(const OdResBuf& rb) { return rb.getColor(); }
  static void write(OdResBuf& rb, const Value& v) { rb.setColor(v); }
};

constexpr std::array<int, 4> kIntCodes{OdResBufCode::kRtInt32, OdResBufCode::kRtInt16,
                                       OdResBufCode::kDxfBool, OdResBufCode::kDxfInt8};
constexpr std::array<int, 3> kRealCodes{OdResBufCode::kRtDouble, OdResBufCode::kRtAngle,
                                        OdResBufCode::kRtOrient};
constexpr std::array<int, 2> kAngleCodes{OdResBufCode::kRtAngle, OdResBufCode::kRtOrient};
template <int Code>
constexpr std::array<int, 1> kOnly{Code};

template <std::size_t N>
constexpr bool contains(const std::array<int, N>& codes, int code) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

// The common OdResBuf getter: the caller's buffer when its type is one the family
// reuses, otherwise a new buffer of the produced type.
template <class F>
SESSION_INLINE OdResBuf& target(OdResBufPtr& rb) {
  if (rb.isNull() || !contains(F::kReuse, rb->restype())) rb = OdResBuf::newRb(F::kProduced);
  return *rb;
}

// The common OdResBuf setter's reading: null and unaccepted types yield nothing.
template <class F>
SESSION_INLINE bool readAccepted(const OdResBuf* rb, typename F::Value& out) {
  if (!rb || !contains(F::kAccepts, rb->restype())) return false;
  out = F::Codec::read(*rb);
  return true;
}

// The setter protocol: nothing without a database; range; will-change; store; changed.
template <class Store, class R, class V, class Assign>
SESSION_INLINE void runSetter(Store& store, const R& range, NameFn name, const V& value,
                              Assign assign) {
  if (!store.database()) return;
  checkRange(range, value, name);
  const OdString& text = name();  // once for both announcements
  store.notifyWillChange(text);
  assign();
  store.notifyChanged(text);
}

// ---- Families whose value lives in one member of the store.

template <class Derived, class CodecT, class GetT>
struct Stored {
  using Codec = CodecT;
  using Value = typename Codec::Value;
  using Member = Value;
  using Get = GetT;
  using Arg = const Value&;

  static Member initial() { return Member{}; }
  template <class Store>
  static Get get(Store&, const Member& m) {
    return m;
  }
  template <class Store>
  SESSION_INLINE static void getResBuf(Store&, const Member& m, OdResBufPtr& rb) {
    Codec::write(target<Derived>(rb), m);
  }
  template <class Store>
  SESSION_INLINE static void set(Store& store, const Var<Derived>& var, Member& m, Arg value) {
    runSetter(store, var.range, var.name, value, [&] { m = value; });
  }
  template <class D>
  static void reset(Member& m, const D& def, const DefaultContext& context, NameFn) {
    m = resolve(def, context);
  }
  SESSION_INLINE static bool read(const OdResBuf* rb, Value& out) {
    return readAccepted<Derived>(rb, out);
  }
};

struct TypedIntValue {
  OdInt32 value;
  OdInt32 resultType;  // the OdResBuf type the getter produces
};

template <int BuiltIn>
struct TypedInt {
  static constexpr const OdChar* kFamily = L"typed whole number";
  using Codec = std::conditional_t<BuiltIn == OdResBufCode::kRtInt32, Int32Codec, IntCodec>;
  using Value = OdInt32;
  using Member = TypedIntValue;
  using Get = OdInt32;
  using Arg = const OdInt32&;
  using RangeType = Range<int>;
  static constexpr int kProduced = BuiltIn;
  static constexpr std::array<int, 1> kReuse{BuiltIn};
  static constexpr std::array<int, 4> kAccepts = kIntCodes;

  // Until the first initialisation the getter still produces the built-in type.
  static Member initial() { return {0, BuiltIn}; }
  template <class Store>
  static Get get(Store&, const Member& m) {
    return m.value;
  }
  template <class Store>
  SESSION_INLINE static void getResBuf(Store&, const Member& m, OdResBufPtr& rb) {
    if (rb.isNull() || rb->restype() != BuiltIn) rb = OdResBuf::newRb(m.resultType);
    if (rb->restype() == OdResBufCode::kRtInt16 || m.resultType == OdResBufCode::kRtInt16)
      rb->setInt16(static_cast<OdInt16>(m.value));
    else
      rb->setInt32(m.value);
  }
  template <class Store>
  SESSION_INLINE static void set(Store& store, const Var<TypedInt>& var, Member& m, Arg value) {
    runSetter(store, var.range, var.name, value, [&] { m.value = value; });
  }
  template <class D>
  static void reset(Member& m, const D& def, const DefaultContext& context, NameFn name) {
    m.value = resolve(def, context);
    m.resultType = context.resultType(name(), BuiltIn);
  }
  SESSION_INLINE static bool read(const OdResBuf* rb, Value& out) {
    return readAccepted<TypedInt>(rb, out);
  }
};
using TypedInt16 = TypedInt<OdResBufCode::kRtInt16>;
using TypedInt32 = TypedInt<OdResBufCode::kRtInt32>;

struct PlainInt : Stored<PlainInt, IntCodec, OdInt32> {
  static constexpr const OdChar* kFamily = L"plain whole number";
  using RangeType = Range<int>;
  static constexpr int kProduced = OdResBufCode::kRtInt16;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtInt16>;
  static constexpr auto kAccepts = kIntCodes;
};

struct Real : Stored<Real, DoubleCodec, double> {
  static constexpr const OdChar* kFamily = L"real";
  using RangeType = Range<double>;
  static constexpr int kProduced = OdResBufCode::kRtDouble;
  static constexpr auto kReuse = kRealCodes;
  static constexpr auto kAccepts = kRealCodes;
};

struct Angle : Stored<Angle, DoubleCodec, double> {
  static constexpr const OdChar* kFamily = L"angle";
  using RangeType = Range<double>;
  static constexpr int kProduced = OdResBufCode::kRtAngle;
  static constexpr auto kReuse = kAngleCodes;
  static constexpr auto kAccepts = kAngleCodes;
};

struct AffinityMask : Stored<AffinityMask, DoubleCodec, const double&> {
  static constexpr const OdChar* kFamily = L"affinity mask";
  using RangeType = Range<double>;
  static constexpr int kProduced = OdResBufCode::kRtDouble;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtDouble>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtDouble>;

  // By name, "CURRENTAFFINITYMASK" reads the mask the host applies now, not the stored one.
  template <class Store>
  static void getResBuf(Store&, const Member&, OdResBufPtr& rb) {
    Codec::write(target<AffinityMask>(rb), OrkaSharedGlobals::GetCURRENTAFFINITYMASK());
  }
  // The host applies a new mask before the store takes it.
  template <class Store>
  static void set(Store& store, const Var<AffinityMask>& var, Member& m, Arg value) {
    if (!store.database()) return;
    if (IOrkaSessionVarEnv* env = store.environment())
      env->applyCurrentAffinityMask(store.database(), value);
    runSetter(store, var.range, var.name, value, [&] { m = value; });
  }
};

struct String : Stored<String, StringCodec, const OdString&> {
  static constexpr const OdChar* kFamily = L"string";
  using RangeType = NoRange;
  static constexpr int kProduced = OdResBufCode::kRtString;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtString>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtString>;
};

// "MODEMACRO" stores what the host's environment makes of the value.
struct ModeMacro : String {
  template <class Store>
  static void set(Store& store, const Var<ModeMacro>& var, Member& m, Arg value) {
    if (!store.database()) return;
    OdString adjusted = value;
    if (IOrkaSessionVarEnv* env = store.environment())
      adjusted = env->adjustModeMacro(store.database(), value);
    runSetter(store, var.range, var.name, adjusted, [&] { m = adjusted; });
  }
};

// "WSCURRENT" changes only when the host has made the workspace current.
struct Workspace : String {
  template <class Store>
  static void set(Store& store, const Var<Workspace>& var, Member& m, Arg value) {
    if (!store.database()) return;
    if (!hostActivatesWorkspace(value)) throw OdError_InvalidSysvarValue(var.name());
    runSetter(store, var.range, var.name, value, [&] { m = value; });
  }

  // Runs the switch through the host's I/O manager; without one every name is accepted.
  static bool hostActivatesWorkspace(const OdString& name);
};

struct Point3d : Stored<Point3d, Point3dCodec, const OdGePoint3d&> {
  static constexpr const OdChar* kFamily = L"3D point";
  using RangeType = NoRange;
  static constexpr int kProduced = OdResBufCode::kRtPoint3d;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtPoint3d>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtPoint3d>;
};

struct Vector3d : Stored<Vector3d, Vector3dCodec, const OdGeVector3d&> {
  static constexpr const OdChar* kFamily = L"3D vector";
  using RangeType = NoRange;
  static constexpr int kProduced = OdResBufCode::kRtPoint3d;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtPoint3d>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtPoint3d>;
};

struct Point2d : Stored<Point2d, Point2dCodec, const OdGePoint2d&> {
  static constexpr const OdChar* kFamily = L"2D point";
  using RangeType = NoRange;
  static constexpr int kProduced = OdResBufCode::kRtPoint2d;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtPoint2d>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtPoint2d>;
};

struct Colour : Stored<Colour, ColourCodec, OdCmColor> {
  static constexpr const OdChar* kFamily = L"colour";
  using RangeType = NoRange;
  static constexpr int kProduced = OdResBufCode::kRtColor;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtColor>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtColor>;
};

// ---- Families read from the host environment on every get; the store keeps nothing.

template <class Derived, class CodecT>
struct Computed {
  using Codec = CodecT;
  using Value = typename Codec::Value;
  using Get = Value;
  using Arg = const Value&;

  // Without an environment there is nothing to ask; the value reads as zero.
  template <class Store>
  static Get get(Store& store, const Var<Derived>& var) {
    IOrkaSessionVarEnv* env = store.environment();
    return env ? Derived::ask(*env, store.database(), var.name()) : Value{};
  }
  template <class Store>
  static void getResBuf(Store& store, const Var<Derived>& var, OdResBufPtr& rb) {
    Codec::write(target<Derived>(rb), get(store, var));
  }
  // Validated and announced like any set; the next read asks the environment again.
  template <class Store>
  static void set(Store& store, const Var<Derived>& var, Arg value) {
    runSetter(store, var.range, var.name, value, [] {});
  }
  static bool read(const OdResBuf* rb, Value& out) { return readAccepted<Derived>(rb, out); }
};

struct ComputedInt : Computed<ComputedInt, IntCodec> {
  static constexpr const OdChar* kFamily = L"computed whole number";
  using RangeType = Range<int>;
  static constexpr int kProduced = OdResBufCode::kRtInt16;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtInt16>;
  static constexpr auto kAccepts = kIntCodes;
  static Value ask(IOrkaSessionVarEnv& env, OdDbDatabase* db, const OdString& name) {
    return env.getIntValue(db, name);
  }
};

struct ComputedReal : Computed<ComputedReal, DoubleCodec> {
  static constexpr const OdChar* kFamily = L"computed real";
  using RangeType = Range<double>;
  static constexpr int kProduced = OdResBufCode::kRtDouble;
  static constexpr auto kReuse = kRealCodes;
  static constexpr auto kAccepts = kRealCodes;
  static Value ask(IOrkaSessionVarEnv& env, OdDbDatabase* db, const OdString& name) {
    return env.getRealValue(db, name);
  }
};

// ---- Families with one value per space.

// A space: its block table record and that record's layout.
struct SpaceKey {
  OdDbObjectId block;
  OdDbObjectId layout;
  friend bool operator==(const SpaceKey& a, const SpaceKey& b) {
    return a.block == b.block && a.layout == b.layout;
  }
  friend bool operator!=(const SpaceKey& a, const SpaceKey& b) { return !(a == b); }
  friend bool operator<(const SpaceKey& a, const SpaceKey& b) {
    if (a.block != b.block) return a.block < b.block;
    return a.layout < b.layout;
  }
};

// The current space's value lives in `current`; every other space's in `others`. An
// entry for the current key may linger in `others` but is never read while it is current.
template <class T>
struct PerSpaceValue {
  T current{};
  T defaultValue{};
  SpaceKey key;
  std::map<SpaceKey, T> others;
};

// Names a space by its block table record and the record's layout; current is the
// space the host reports.
struct LayoutKeyed {
  static SpaceKey keyOf(const OdDbObjectId& block) {
    OdDbObjectPtr object = block.safeOpenObject(OdDb::kForRead);
    OdDbBlockTableRecordPtr record = object;  // another class raises NotThatKindOfClass
    return {block, record->getLayoutId()};
  }
  template <class Store>
  static OdDbObjectId currentSpace(Store& store) {
    return store.currentSpaceBlockId();
  }
};

// "SAVENAME" is one name per drawing, kept under the model space's id, never opened.
struct ModelSpaceKeyed {
  static SpaceKey keyOf(const OdDbObjectId& block) { return {block, block}; }
  template <class Store>
  static OdDbObjectId currentSpace(Store& store) {
    return store.database()->getModelSpaceId();
  }
};

struct NoHook {
  template <class Store>
  static void afterStore(Store&, const OdDbObjectId&) {}
};

template <class Derived, class CodecT, class Keying, class Hook = NoHook>
struct PerSpace {
  using Codec = CodecT;
  using Value = typename Codec::Value;
  using Member = PerSpaceValue<Value>;
  using Get = Value;
  using Arg = const Value&;

  static Member initial() { return Member{}; }
  template <class Store>
  static OdDbObjectId currentSpace(Store& store) {
    return Keying::currentSpace(store);
  }
  // Parks the current value under its space and makes the key current.
  static void leave(Member& m, SpaceKey key) {
    m.others[m.key] = m.current;
    m.key = key;
  }
  template <class Store>
  static Value getFor(Store&, Member& m, const OdDbObjectId& block) {
    const SpaceKey key = Keying::keyOf(block);
    if (key == m.key) return m.current;
    leave(m, key);
    auto it = m.others.find(key);
    m.current = it != m.others.end() ? it->second : m.defaultValue;
    return m.current;
  }
  template <class Store>
  static void setFor(Store& store, const Var<Derived>& var, Member& m, const OdDbObjectId& block,
                     Arg value) {
    if (!store.database()) return;
    const SpaceKey key = Keying::keyOf(block);
    checkRange(var.range, value, var.name);
    if (key != m.key) leave(m, key);  // the new space's old entry is about to be replaced
    const OdString& text = var.name();
    store.notifyWillChange(text);
    m.current = value;
    Hook::afterStore(store, block);
    store.notifyChanged(text);
  }
  static void write(OdResBufPtr& rb, const Value& value) {
    Codec::write(target<Derived>(rb), value);
  }
  template <class D>
  static void reset(Member& m, const D& def, const DefaultContext& context, NameFn) {
    m.current = m.defaultValue = resolve(def, context);
    m.key = SpaceKey();
    m.others.clear();
  }
  static bool read(const OdResBuf* rb, Value& out) { return readAccepted<Derived>(rb, out); }
};

struct PerSpaceString : PerSpace<PerSpaceString, StringCodec, ModelSpaceKeyed> {
  static constexpr const OdChar* kFamily = L"per-space string";
  using RangeType = NoRange;
  static constexpr int kProduced = OdResBufCode::kRtString;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtString>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtString>;
};

struct PerSpacePoint : PerSpace<PerSpacePoint, Point3dCodec, LayoutKeyed> {
  static constexpr const OdChar* kFamily = L"per-space 3D point";
  using RangeType = NoRange;
  static constexpr int kProduced = OdResBufCode::kRtPoint3d;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtPoint3d>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtPoint3d>;
};

// Setting "LASTPOINT" in a space marks "LASTPOINTINIT" set in the same space, inside the
// notifications of "LASTPOINT".
struct SetsLastPointInit {
  template <class Store>
  static void afterStore(Store& store, const OdDbObjectId& block) {
    store.setFor_LASTPOINTINIT(block, 1);
  }
};

struct LastPoint : PerSpace<LastPoint, Point3dCodec, LayoutKeyed, SetsLastPointInit> {
  static constexpr const OdChar* kFamily = L"per-space 3D point";
  using RangeType = NoRange;
  static constexpr int kProduced = OdResBufCode::kRtPoint3d;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtPoint3d>;
  static constexpr auto kAccepts = kOnly<OdResBufCode::kRtPoint3d>;
};

struct PerSpaceInt : PerSpace<PerSpaceInt, IntCodec, LayoutKeyed> {
  static constexpr const OdChar* kFamily = L"per-space whole number";
  using RangeType = Range<int>;
  static constexpr int kProduced = OdResBufCode::kRtInt16;
  static constexpr auto kReuse = kOnly<OdResBufCode::kRtInt16>;
  static constexpr auto kAccepts = kIntCodes;
};

}  // namespace session
}  // namespace sysvars

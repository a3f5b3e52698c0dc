// A few registry variables per input: raw registry types and bytes (any size, empty
// included) written under their names, values set through their setters, values deleted,
// and reads in between. Whatever the hive holds, a read hands out the variable's result
// type; exact-size data of a fixed-size variable is handed out as stored; a value the
// store handed out is what it reads again from the hive once its cache is dropped; a
// missing value reads as its default.
//
// The hive stays open for the whole run; each input runs inside one transaction that is
// rolled back at its end, so every input starts from the same empty hive.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "SqliteMemory.h"
#include "drawing/Drawing.h"
#include "drawing/OdError.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"

namespace {

const OdString kProfile(L"Software\\Orka\\Profiles\\Fuzz");

struct Variable {
  sysvars::VariableDescription description;
  OdSysVarGetter getter = nullptr;
  OdSysVarSetter setter = nullptr;
  std::size_t fixedSize = 0;  // bytes of a fixed-size value; 0 for text
};

struct Setup {
  std::vector<Variable> variables;
  OdString key;
  Setup() {
    FUZZ_CHECK(fuzzsqlite::useOneThreadWithoutMemoryCounts());
    odrxInitialize();
    sysvars::setHivePath(":memory:");
    InitializeSystemVariables();
    IOrkaRegVarPoll::InitializePoll(kProfile);
    key = sysvars::registryStoreKey();
    // The history table is made once here, outside the inputs' transactions: made and
    // rolled back with every input, it would change the schema each time, and SQLite
    // would prepare every statement again.
    sysvars::RegistryValue seed;
    seed.name = L"FUZZSEED";
    seed.type = 4;
    seed.data = {0, 0, 0, 0};
    FUZZ_CHECK(sysvars::writeRegistryValue(key, seed));
    FUZZ_CHECK(sysvars::deleteRegistryValue(key, seed.name));
    for (auto& d : sysvars::describeAllVariables()) {
      if (d.store != sysvars::Store::kRegistry) continue;
      Variable v;
      FUZZ_CHECK(sysvars::registryAccessors(d.name, &v.getter, &v.setter));
      switch (d.resultType) {
        case OdResBufCode::kRtInt16:
        case OdResBufCode::kRtInt32:
        case OdResBufCode::kRtColor:
          v.fixedSize = 4;
          break;
        case OdResBufCode::kRtDouble:
        case OdResBufCode::kRtAngle:
          v.fixedSize = 8;
          break;
        case OdResBufCode::kRtPoint2d:
          v.fixedSize = 16;
          break;
        case OdResBufCode::kRtPoint3d:
          v.fixedSize = 24;
          break;
        default:
          break;
      }
      v.description = std::move(d);
      variables.push_back(std::move(v));
    }
    FUZZ_CHECK(!variables.empty());
  }
};

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The same value, bit for bit: what the store hands out must survive the hive unchanged.
bool same(const OdResBuf& a, const OdResBuf& b) {
  if (a.restype() != b.restype()) return false;
  switch (a.restype()) {
    case OdResBufCode::kRtInt16:
      return a.getInt16() == b.getInt16();
    case OdResBufCode::kRtInt32:
      return a.getInt32() == b.getInt32();
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle:
      return sameBits(a.getDouble(), b.getDouble());
    case OdResBufCode::kRtString:
      return a.getString() == b.getString();
    case OdResBufCode::kRtPoint2d:
    case OdResBufCode::kRtPoint3d: {
      const OdGePoint3d& p = a.getPoint3d();
      const OdGePoint3d& q = b.getPoint3d();
      return sameBits(p.x, q.x) && sameBits(p.y, q.y) && sameBits(p.z, q.z);
    }
    case OdResBufCode::kRtColor:
      return a.getColor().color() == b.getColor().color();
    default:
      return false;
  }
}

// What the data stands for when the variable reads it as stored (exact size only).
bool matchesBytes(const Variable& v, const OdResBuf& rb, const std::string& bytes) {
  const auto word = [&](std::size_t i) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    return w;
  };
  const auto real = [&](std::size_t i) {
    double d;
    std::memcpy(&d, bytes.data() + 8 * i, 8);
    return d;
  };
  switch (rb.restype()) {
    case OdResBufCode::kRtInt16:
      return rb.getInt16() == static_cast<OdInt16>(word(0));
    case OdResBufCode::kRtInt32:
      return rb.getInt32() == static_cast<OdInt32>(word(0));
    case OdResBufCode::kRtColor:
      return rb.getColor().color() == word(0);
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle:
      return sameBits(rb.getDouble(), real(0));
    case OdResBufCode::kRtPoint2d:
      return sameBits(rb.getPoint2d().x, real(0)) && sameBits(rb.getPoint2d().y, real(1));
    case OdResBufCode::kRtPoint3d:
      return sameBits(rb.getPoint3d().x, real(0)) && sameBits(rb.getPoint3d().y, real(1)) &&
             sameBits(rb.getPoint3d().z, real(2));
    default:
      return v.fixedSize == 0;
  }
}

double number(FuzzInput& in) {
  // Small values in range as often as arbitrary bit patterns.
  return in.byte() & 1 ? in.real() : static_cast<int16_t>(in.u16()) / 16.0;
}

OdResBufPtr makeValue(FuzzInput& in, const Variable& v) {
  const std::vector<int>& accepts = v.description.accepts;
  const int code = accepts.empty() ? in.byte() : accepts[in.byte() % accepts.size()];
  OdResBufPtr rb = OdResBuf::newRb(code);
  switch (code) {
    case OdResBufCode::kRtInt16:
      rb->setInt16(static_cast<OdInt16>(in.u16()));
      break;
    case OdResBufCode::kDxfBool:
      rb->setBool(in.byte() & 1);
      break;
    case OdResBufCode::kRtInt32:
      rb->setInt32(static_cast<OdInt32>(in.u32()));
      break;
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle:
    case OdResBufCode::kRtOrient:
      rb->setDouble(number(in));
      break;
    case OdResBufCode::kRtString:
      rb->setString(OdString(in.characters(48)));
      break;
    case OdResBufCode::kRtPoint2d:
      rb->setPoint2d(OdGePoint2d(number(in), number(in)));
      break;
    case OdResBufCode::kRtPoint3d:
      rb->setPoint3d(OdGePoint3d(number(in), number(in), number(in)));
      break;
    case OdResBufCode::kRtColor: {
      OdCmColor c;
      c.setColor(in.u32());
      rb->setColor(c);
      break;
    }
    default:
      break;
  }
  return rb;
}

// Drops the store's cache, so the next read goes to the hive.
void forget() {
  IOrkaRegVarPoll::InitializePoll(kProfile);
}

OdResBufPtr read(const Variable& v) {
  OdResBufPtr rb = v.getter(nullptr);
  FUZZ_CHECK(!rb.isNull() && rb->restype() == v.description.resultType);
  return rb;
}

// Read from the cache and again from the hive: the two agree.
void readTwice(const Variable& v) {
  OdResBufPtr cached = read(v);
  forget();
  FUZZ_CHECK(same(*cached, *read(v)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Setup s;
  forget();
  sysvars::HiveTransaction rollback;  // never committed: the hive is empty again afterwards
  FUZZ_CHECK(rollback.active());

  FuzzInput in(data, size);
  for (int n = 0; n < 6 && !in.done(); ++n) {
    const uint8_t op = in.byte();
    const Variable& v = s.variables[in.u16() % s.variables.size()];
    switch (op % 4) {
      case 0: {  // raw bytes under the variable's name, then read
        sysvars::RegistryValue value;
        value.name = v.description.name;
        value.type = in.byte() < 200 ? in.byte() % 12 : in.u32();
        // Often exactly the variable's size, else any length.
        const uint8_t how = in.byte();
        const std::size_t length = how < 96 && v.fixedSize ? v.fixedSize
                                   : how < 250             ? in.byte() % 40
                                                           : in.u16();
        const std::string bytes = in.bytes(length);
        value.data.assign(bytes.begin(), bytes.end());
        FUZZ_CHECK(sysvars::writeRegistryValue(s.key, value));
        forget();
        OdResBufPtr rb = read(v);
        // The hive hands out string types as text of the platform's width, so only the
        // other types keep their stored size on every platform.
        const bool text = value.type == 1 || value.type == 2 || value.type == 7;
        if (v.fixedSize && !text && bytes.size() == v.fixedSize)
          FUZZ_CHECK(matchesBytes(v, *rb, bytes));
        readTwice(v);
        break;
      }
      case 1: {  // a value through the setter; what it accepted reads back from the hive
        try {
          v.setter(nullptr, makeValue(in, v).get());
        } catch (const OdError&) {
          break;  // refused: the old value stays
        }
        readTwice(v);
        break;
      }
      case 2: {  // a missing value reads as its default
        FUZZ_CHECK(sysvars::deleteRegistryValue(s.key, v.description.name));
        forget();
        OdResBufPtr rb = read(v);
        if (!v.description.defaultValue.isNull())
          FUZZ_CHECK(same(*rb, *v.description.defaultValue));
        readTwice(v);
        break;
      }
      default:
        readTwice(v);
        break;
    }
  }
  return 0;
}

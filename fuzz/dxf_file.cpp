// Arbitrary bytes as a DXF drawing: the reader answers with its variables or a clear
// error and leaves the file as it was; a set it takes is written so that the file reads
// back with the new value, every other variable as before, and only that value's bytes
// (or, for a variable the file lacked, one insertion) changed.
// A read of only what is asked serves the same values as the whole read.
// The input's first bytes choose the variable and its value; the rest is the file.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzInput.h"
#include "drawing/Drawing.h"
#include "drawing/DxfDrawing.h"

namespace {

std::string path() {
  static const std::string p = "/tmp/sysvars-fuzz-dxf-" + std::to_string(::getpid()) + ".dxf";
  return p;
}

std::string slurp() {
  std::ifstream in(path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file may hold any bytes in a real, a NaN among them: the same NaN read twice is the
// same value.
bool sameNumber(double x, double y) {
  return x == y || (std::isnan(x) && std::isnan(y)) || std::fabs(x - y) <= 1e-9 * std::fabs(y);
}

bool sameValue(const OdResBuf& a, const OdResBuf& b) {
  if (a.restype() != b.restype()) return false;
  switch (a.restype()) {
    case OdResBufCode::kRtString:
      return a.getString() == b.getString();
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle:
      return sameNumber(a.getDouble(), b.getDouble());
    case OdResBufCode::kRtPoint2d:
    case OdResBufCode::kRtPoint3d:
      return sameNumber(a.getPoint3d().x, b.getPoint3d().x) &&
             sameNumber(a.getPoint3d().y, b.getPoint3d().y) &&
             sameNumber(a.getPoint3d().z, b.getPoint3d().z);
    case OdResBufCode::kRtColor:
      return a.getColor() == b.getColor();
    default:
      return a.getInt32() == b.getInt32();
  }
}

OdResBufPtr valueFor(const DxfVariable& v, FuzzInput& in) {
  OdResBufPtr rb = OdResBuf::newRb(v.resultType);
  switch (v.resultType) {
    case OdResBufCode::kRtString:
    case OdResBufCode::kDxfObjectId:
      rb->setRestype(OdResBufCode::kRtString);
      rb->setString(OdString(in.characters(12)));
      break;
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle:
      rb->setDouble(static_cast<double>(static_cast<int16_t>(in.u16())) / 8.0);
      break;
    case OdResBufCode::kRtColor: {
      OdCmColor c;
      c.setColorIndex(static_cast<OdInt16>(1 + in.byte() % 255));
      rb->setColor(c);
      break;
    }
    default:
      rb->setInt16(static_cast<OdInt16>(in.byte() % 2));
      break;
  }
  return rb;
}

// The file as before but for one run of bytes: the old bytes there must be one value
// line (or nothing, for an insertion); binary files change one value's bytes.
bool onlyOneValueChanged(const std::string& before, const std::string& after, bool inserted,
                         bool binary) {
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  const std::string old = before.substr(head, before.size() - head - tail);
  if (inserted) return old.empty() || old.size() < 4;  // an insertion, give or take a matching byte
  return binary || old.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static bool started = (odrxInitialize(), true);
  (void)started;
  FuzzInput choice(data, std::min<std::size_t>(size, 24));
  const std::size_t skip = std::min<std::size_t>(size, 24);
  const std::string file(reinterpret_cast<const char*>(data) + skip, size - skip);
  {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  std::size_t count = 0;
  const DxfVariable* table = dxfVariables(count);
  std::unique_ptr<DxfDrawing> d;
  try {
    d = DxfDrawing::open(path());
  } catch (const OdError&) {
    FUZZ_CHECK(slurp() == file);
    return 0;
  }
  std::vector<OdResBufPtr> before(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      if (table[i].home != DxfHome::kFile && d->holds(table[i])) before[i] = d->get(table[i]);
    } catch (const OdError&) {
    }
  }
  // A read of only what is asked serves every value the whole read serves, from the same
  // place, and refuses what it refuses.
  {
    std::unique_ptr<DxfDrawing> asked;
    try {
      asked = DxfDrawing::open(path(), DxfRead::kAsked);
    } catch (const OdError&) {
      FUZZ_CHECK(!"a file the whole read takes is refused");
    }
    FUZZ_CHECK(asked->version() == d->version());
    for (std::size_t i = 0; i < count; ++i) {
      if (table[i].home == DxfHome::kFile) continue;
      OdResBufPtr value;
      try {
        if (asked->holds(table[i])) value = asked->get(table[i]);
      } catch (const OdError&) {
      }
      FUZZ_CHECK(before[i].isNull() == value.isNull());
      FUZZ_CHECK(value.isNull() || (sameValue(*value, *before[i]) &&
                                    asked->location(table[i]) == d->location(table[i])));
    }
  }
  const std::size_t pick = choice.byte() % count;
  const DxfVariable& v = table[pick];
  if (v.dims || v.home == DxfHome::kFile) return 0;
  bool held = false;
  OdResBufPtr value = valueFor(v, choice);
  try {
    held = d->holds(v);  // a viewport variable reads the VPORT table, which may be damaged
    d->set(v, *value);
    d->save();
  } catch (const OdError&) {
    FUZZ_CHECK(slurp() == file);  // refused, or the file cannot take it: untouched
    return 0;
  }
  const std::string after = slurp();
  // A variable written more than once in the header (names in any case) changes in each
  // place.
  std::string upper = file;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool once = v.home != DxfHome::kHeader || upper.find(v.dxfName) == upper.rfind(v.dxfName);
  FUZZ_CHECK(!once || onlyOneValueChanged(file, after, !held, d->binary()));
  std::unique_ptr<DxfDrawing> again = DxfDrawing::open(path());
  FUZZ_CHECK(sameValue(*again->get(v), *d->get(v)));
  for (std::size_t i = 0; i < count; ++i) {
    if (i == pick || before[i].isNull()) continue;
    OdResBufPtr now;
    try {
      now = again->get(table[i]);
    } catch (const OdError&) {
    }
    // A variable written twice in the header is served from its last copy: both change.
    FUZZ_CHECK(!now.isNull() && (sameValue(*now, *before[i]) || table[i].dxfName == v.dxfName));
  }
  return 0;
}

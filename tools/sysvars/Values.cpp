#include "Values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Failure.h"
#include "Text.h"
#include "drawing/Drawing.h"

namespace tool {

namespace {

using namespace OdResBufCode;

constexpr double kRealTolerance = 1e-10;  // the stores' unchanged test for reals
constexpr double kPi = 3.14159265358979323846;
bool gDegrees = false;  // angles in text: degrees or radians

bool isWholeCode(int code) {
  return code == kRtInt16 || code == kRtInt32 || code == kDxfInt8 || code == kDxfBool;
}
bool isRealCode(int code) {
  return code == kRtDouble || code == kRtAngle || code == kRtOrient;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(trim(text.substr(start, at - start)));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool parseWhole(const std::string& raw, long long& out) {
  std::string text = trim(raw);
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  unsigned long long magnitude = 0;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data() + i, end, magnitude, base);
  if (result.ec != std::errc() || result.ptr != end) {
    // A decimal number that is exactly whole ("1e3", "12.0") is that whole number.
    double real = 0;
    const auto decimal = std::from_chars(text.data() + i, end, real);
    if (base != 10 || decimal.ec != std::errc() || decimal.ptr != end || !std::isfinite(real) ||
        real != std::floor(real) || real > 9.2e18)
      return false;
    magnitude = static_cast<unsigned long long>(real);
  }
  if (magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
    return false;
  out = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

bool parseReal(const std::string& raw, double& out) {
  std::string text = trim(raw);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, out);
  return result.ec == std::errc() && result.ptr == end;
}

[[noreturn]] void refuse(const std::string& message) {
  throw Failure(kExitRefused, message);
}

struct WholeLimits {
  long long lowest, highest;
};
WholeLimits limitsOf(int code) {
  switch (code) {
    case kRtInt16:
      return {-32768, 32767};
    case kDxfInt8:
      return {-128, 127};
    case kDxfBool:
      return {0, 1};
    default:
      return {std::numeric_limits<OdInt32>::min(), std::numeric_limits<OdInt32>::max()};
  }
}

void setWhole(OdResBuf& rb, long long v) {
  switch (rb.restype()) {
    case kRtInt16:
      rb.setInt16(static_cast<OdInt16>(v));
      break;
    case kDxfInt8:
      rb.setInt8(static_cast<OdInt8>(v));
      break;
    case kDxfBool:
      rb.setBool(v != 0);
      break;
    default:
      rb.setInt32(static_cast<OdInt32>(v));
      break;
  }
}

long long wholeOf(const OdResBuf& rb) {
  switch (rb.restype()) {
    case kRtInt16:
      return rb.getInt16();
    case kDxfInt8:
      return rb.getInt8();
    case kDxfBool:
      return rb.getBool() ? 1 : 0;
    default:
      return rb.getInt32();
  }
}

// Named records of a drawing, for object-id variables.
OdString recordName(const OdDbObjectPtr& object) {
  if (object.isNull()) return OdString();
  if (object->isKindOf(OdDbLayerTableRecord::desc()))
    return static_cast<OdDbLayerTableRecord*>(object.get())->m_name;
  if (object->isKindOf(OdDbBlockTableRecord::desc()))
    return static_cast<OdDbBlockTableRecord*>(object.get())->getName();
  if (object->isKindOf(OdDbLayout::desc())) return static_cast<OdDbLayout*>(object.get())->m_name;
  return OdString();
}

std::string idText(const OdDbObjectId& id) {
  if (id.isNull()) return "";
  const OdString name = recordName(id.openObject());
  if (!name.isEmpty()) return toUtf8(name);
  char buf[32];
  std::snprintf(buf, sizeof buf, "#%llX", static_cast<unsigned long long>(id.getHandle()));
  return buf;
}

OdDbObjectId findRecord(OdDbDatabase* db, const std::string& name) {
  const std::string wanted = upper(name);
  for (OdUInt64 handle = 1;; ++handle) {
    OdDbObjectPtr object = db->objectAt(handle);
    if (object.isNull()) return OdDbObjectId();
    if (upper(toUtf8(recordName(object))) == wanted) return object->objectId();
  }
}

struct ColourWord {
  const char* text;
  OdCmEntityColor::ColorMethod method;
};
// Colour words are shown in lower case, as every other value word is; any case is read.
const ColourWord kColourWords[] = {{"bylayer", OdCmEntityColor::kByLayer},
                                   {"byblock", OdCmEntityColor::kByBlock},
                                   {"none", OdCmEntityColor::kNone},
                                   {"foreground", OdCmEntityColor::kForeground}};

// The names of the first seven colours of the index.
const char* const kColourNames[] = {"red", "yellow", "green", "cyan", "blue", "magenta", "white"};

std::string colourText(const OdCmColor& colour) {
  const OdUInt32 word = colour.color();
  const auto method = colour.colorMethod();
  if (method == OdCmEntityColor::kByColor) {
    return "RGB:" + std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," +
           std::to_string(colour.blue());
  }
  if (method == OdCmEntityColor::kByACI && (word & 0x00FFFFFFu) >= 1 &&
      (word & 0x00FFFFFFu) <= 255) {
    const unsigned index = word & 0xFF;
    return index <= 7 ? kColourNames[index - 1] : std::to_string(index);
  }
  for (const auto& w : kColourWords)
    if (word == static_cast<OdUInt32>(w.method) << 24) return w.text;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(word));
  return buf;
}

bool parseColour(const std::string& raw, OdCmColor& out) {
  const std::string text = upper(trim(raw));
  for (const auto& w : kColourWords) {
    if (text == upper(w.text)) {
      out.setColor(static_cast<OdUInt32>(w.method) << 24);
      return true;
    }
  }
  for (OdInt16 index = 1; index <= 7; ++index) {
    if (text == upper(kColourNames[index - 1])) {
      out.setColorIndex(index);
      return true;
    }
  }
  long long whole = 0;
  if (text.rfind("0X", 0) == 0) {
    if (!parseWhole(text, whole) || whole < 0 || whole > 0xFFFFFFFFLL) return false;
    out.setColor(static_cast<OdUInt32>(whole));
    return true;
  }
  if (parseWhole(text, whole)) {
    // In the colour index, 0 stands for byblock and 256 for bylayer.
    if (whole == 0 || whole == 256) {
      out.setColor(
          static_cast<OdUInt32>(whole == 0 ? OdCmEntityColor::kByBlock : OdCmEntityColor::kByLayer)
          << 24);
      return true;
    }
    if (whole < 1 || whole > 255) return false;
    out.setColorIndex(static_cast<OdInt16>(whole));
    return true;
  }
  std::string rgb = text.rfind("RGB:", 0) == 0 ? text.substr(4) : text;
  std::vector<std::string> parts = split(rgb, ',');
  if (parts.size() != 3) return false;
  long long c[3];
  for (int i = 0; i < 3; ++i)
    if (!parseWhole(parts[static_cast<std::size_t>(i)], c[i]) || c[i] < 0 || c[i] > 255)
      return false;
  out.setRGB(static_cast<OdUInt8>(c[0]), static_cast<OdUInt8>(c[1]), static_cast<OdUInt8>(c[2]));
  return true;
}

nlohmann::ordered_json colourJson(const OdCmColor& colour) {
  switch (colour.colorMethod()) {
    case OdCmEntityColor::kByColor:
      return {
          {"method", "byColor"}, {"r", colour.red()}, {"g", colour.green()}, {"b", colour.blue()}};
    case OdCmEntityColor::kByACI:
      return {{"method", "byACI"}, {"index", colour.colorIndex()}};
    case OdCmEntityColor::kNone:
      return {{"method", "none"}};
    case OdCmEntityColor::kByLayer:
      return {{"method", "byLayer"}};
    case OdCmEntityColor::kByBlock:
      return {{"method", "byBlock"}};
    case OdCmEntityColor::kForeground:
      return {{"method", "foreground"}};
    default:
      return {{"method", "word"}, {"word", colour.color()}};
  }
}

std::string name(const sysvars::VariableDescription& variable) {
  return toUtf8(variable.name);
}

std::string boundText(const sysvars::VariableDescription& v, double bound) {
  return v.integerRange ? std::to_string(static_cast<long long>(bound)) : formatNumber(bound);
}

std::string lowerWord(const std::string& text) {
  std::string out = trim(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A value given by its meaning: an enumeration's word, or a bit set's words (and numbers)
// joined by commas; "none" for no bit.
bool parseWords(const sysvars::VariableDescription& variable, const std::string& text,
                long long& value) {
  const sysvars::VariableMeaning* m = sysvars::findMeaning(name(variable).c_str());
  if (!m) return false;
  for (std::size_t i = 0; i < m->valueCount; ++i) {
    if (lowerWord(text) == m->values[i].word) {
      value = m->values[i].value;
      return true;
    }
  }
  if (m->bitCount == 0) return false;
  if (lowerWord(text) == "none") {
    value = 0;
    return true;
  }
  long long bits = 0;
  for (const std::string& part : split(text, ',')) {
    long long number = 0;
    const sysvars::MeaningWord* found = nullptr;
    for (std::size_t i = 0; i < m->bitCount && !found; ++i)
      if (lowerWord(part) == m->bits[i].word) found = &m->bits[i];
    if (found)
      bits |= found->value;
    else if (parseWhole(part, number) && number >= 0)
      bits |= number;
    else
      return false;
  }
  value = bits;
  return true;
}

// " or one of: ..." for a refusal: the words the variable takes besides numbers.
std::string wordsOffered(const sysvars::VariableDescription& variable) {
  const sysvars::VariableMeaning* m = sysvars::findMeaning(name(variable).c_str());
  if (!m || (m->valueCount == 0 && m->bitCount == 0)) return "";
  std::string list;
  for (std::size_t i = 0; i < m->valueCount; ++i)
    list += (list.empty() ? "" : ", ") + std::string(m->values[i].word);
  for (std::size_t i = 0; i < m->bitCount; ++i)
    list += (list.empty() ? "" : ", ") + std::string(m->bits[i].word);
  return m->bitCount ? " or words joined by commas from: " + list : " or one of: " + list;
}

}  // namespace

std::string typeName(int code) {
  switch (code) {
    case kRtDouble:
      return "real";
    case kRtPoint2d:
      return "2D point";
    case kRtInt16:
      return "16-bit integer";
    case kRtAngle:
      return "angle";
    case kRtString:
      return "string";
    case kRtOrient:
      return "orientation";
    case kRtPoint3d:
      return "3D point";
    case kRtInt32:
      return "32-bit integer";
    case kRtColor:
      return "colour";
    case kDxfInt8:
      return "8-bit integer";
    case kDxfBool:
      return "boolean";
    case kDxfObjectId:
      return "object id";
    default:
      return "code " + std::to_string(code);
  }
}

std::string expectedForm(int code) {
  switch (code) {
    case kRtInt16:
      return "a whole number from -32768 to 32767";
    case kRtInt32:
      return "a whole number from -2147483648 to 2147483647";
    case kDxfInt8:
      return "a whole number from -128 to 127";
    case kDxfBool:
      return "0 or 1";
    case kRtAngle:
    case kRtOrient:
      return gDegrees ? "an angle in degrees such as 45, or in radians such as 0.5r"
                      : "an angle in radians such as 0.5";
    case kRtDouble:
      return "a number such as 0.5";
    case kRtPoint2d:
      return "a 2D point x,y such as 800,600";
    case kRtPoint3d:
      return "a 3D point x,y,z such as 0,0,0";
    case kRtColor:
      return "a colour: an index 0..256, red, yellow, green, cyan, blue, magenta, white, "
             "bylayer, byblock, r,g,b (each 0..255), none or foreground";
    case kDxfObjectId:
      return "the name of a layer or block of the drawing";
    default:
      return "text";
  }
}

std::string formatNumber(double value) {
  char buf[64];
  const double magnitude = std::fabs(value);
  const bool fixed = value == 0 || (magnitude >= 1e-6 && magnitude < 1e16);
  auto result = fixed ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                      : std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

namespace {

// Degrees to 12 significant digits: pi/2 shows as 90, not 90.00000000000001.
std::string formatDegrees(double radians) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12g", radians * 180.0 / kPi);
  double shown = 0;
  std::from_chars(buf, buf + std::strlen(buf), shown);
  return formatNumber(shown == 0 ? 0.0 : shown);
}

}  // namespace

void useDegrees(bool on) {
  gDegrees = on;
}

bool usingDegrees() {
  return gDegrees;
}

const sysvars::VariableMeaning* meaningOf(const sysvars::VariableDescription& v) {
  return sysvars::findMeaning(name(v).c_str());
}

bool inRadians(const sysvars::VariableDescription& v) {
  const sysvars::VariableMeaning* m = meaningOf(v);
  return m && std::strcmp(m->unit, "radians") == 0;
}

std::string shownUnit(const sysvars::VariableDescription& v) {
  const sysvars::VariableMeaning* m = meaningOf(v);
  if (!m) return "";
  return gDegrees && inRadians(v) ? "degrees" : m->unit;
}

std::vector<std::string> valueWords(const sysvars::VariableDescription& v, long long value) {
  const sysvars::VariableMeaning* m = meaningOf(v);
  std::vector<std::string> words;
  if (!m) return words;
  for (std::size_t i = 0; i < m->valueCount; ++i)
    if (m->values[i].value == value) words.push_back(m->values[i].word);
  if (m->bitCount == 0 || value < 0) return words;
  if (value == 0) return {"none"};
  long long rest = value;
  for (std::size_t i = 0; i < m->bitCount; ++i) {
    if (!(value & m->bits[i].value)) continue;
    words.push_back(m->bits[i].word);
    rest &= ~static_cast<long long>(m->bits[i].value);
  }
  if (rest) words.push_back(std::to_string(rest));  // bits the table does not name
  return words;
}

std::vector<std::string> allValueWords(const sysvars::VariableDescription& v) {
  std::vector<std::string> words;
  if (const sysvars::VariableMeaning* m = meaningOf(v)) {
    for (std::size_t i = 0; i < m->valueCount; ++i) words.push_back(m->values[i].word);
    for (std::size_t i = 0; i < m->bitCount; ++i) words.push_back(m->bits[i].word);
  }
  return words;
}

std::string explainedValue(const OdResBuf& rb, const sysvars::VariableDescription& v) {
  const std::string text = listingText(rb, &v);
  if (isWholeCode(rb.restype())) {
    const std::vector<std::string> words = valueWords(v, wholeOf(rb));
    std::string joined;
    for (const std::string& w : words) joined += (joined.empty() ? "" : ", ") + w;
    if (!joined.empty()) return text + ": " + joined;
  }
  // Units that read well after a number; a count, a factor or a path says nothing more.
  const std::string unit = shownUnit(v);
  if (unit.empty() || unit == "count" || unit == "factor" || unit == "path") return text;
  return text + " " + unit;
}

std::string listingText(const OdResBuf& value, const sysvars::VariableDescription* v) {
  return value.restype() == OdResBufCode::kRtString ? quoted(formatValue(value, v))
                                                    : shown(formatValue(value, v));
}

std::string formatValue(const OdResBuf& rb, const sysvars::VariableDescription* v) {
  const int code = rb.restype();
  if (isWholeCode(code)) return std::to_string(wholeOf(rb));
  if (isRealCode(code) && gDegrees && v && inRadians(*v)) return formatDegrees(rb.getDouble());
  if (isRealCode(code)) return formatNumber(rb.getDouble());
  switch (code) {
    case kRtString:
      return toUtf8(rb.getString());
    case kRtPoint2d:
      return formatNumber(rb.getPoint2d().x) + "," + formatNumber(rb.getPoint2d().y);
    case kRtPoint3d: {
      const OdGePoint3d& p = rb.getPoint3d();
      return formatNumber(p.x) + "," + formatNumber(p.y) + "," + formatNumber(p.z);
    }
    case kRtColor:
      return colourText(rb.getColor());
    case kDxfObjectId:
      return idText(rb.getObjectId());
    default:
      return "(a value of " + typeName(code) + ")";
  }
}

nlohmann::ordered_json jsonValue(const OdResBuf* rb) {
  if (!rb) return nullptr;
  const int code = rb->restype();
  if (isWholeCode(code)) return wholeOf(*rb);
  if (isRealCode(code)) return rb->getDouble();
  switch (code) {
    case kRtString:
      return toUtf8(rb->getString());
    case kRtPoint2d:
      return {rb->getPoint2d().x, rb->getPoint2d().y};
    case kRtPoint3d:
      return {rb->getPoint3d().x, rb->getPoint3d().y, rb->getPoint3d().z};
    case kRtColor:
      return colourJson(rb->getColor());
    case kDxfObjectId:
      return rb->getObjectId().isNull() ? nlohmann::ordered_json(nullptr)
                                        : nlohmann::ordered_json(idText(rb->getObjectId()));
    default:
      return nullptr;
  }
}

std::string rangeText(const sysvars::VariableDescription& v) {
  return v.hasRange ? boundText(v, v.minimum) + ".." + boundText(v, v.maximum) : "none";
}

std::string outOfRange(const sysvars::VariableDescription& v, const std::string& value) {
  return name(v) + ": " + value + " is out of range " + rangeText(v);
}

OdResBufPtr parseValue(const sysvars::VariableDescription& variable, int produced,
                       const std::string& text, OdDbDatabase* db) {
  std::vector<int> accepts = variable.accepts;
  if (accepts.empty()) accepts.push_back(produced);
  const std::string who = name(variable);
  const auto notA = [&](int code) -> std::string {
    return who + ": " + quoted(clip(text)) + " is not " + expectedForm(code);
  };

  if (isWholeCode(produced)) {
    long long value = 0;
    // A switch: the range is 0..1, or the setter takes the boolean code and no range says
    // otherwise (GRIPSIZE's setter takes it too, but "on" is no size).
    const bool takesBool = produced == kDxfBool ||
                           std::find(accepts.begin(), accepts.end(), kDxfBool) != accepts.end();
    const bool onOff = (variable.hasRange && variable.minimum == 0 && variable.maximum == 1) ||
                       (takesBool && !variable.hasRange);
    // The variable's own range where it has one, not the limits of the code.
    const auto notWhole = [&]() -> std::string {
      if (!variable.hasRange) return notA(produced);
      return who + ": " + quoted(clip(text)) + " is not " +
             (onOff ? "on, off or a whole number in " : "a whole number in ") + rangeText(variable);
    };
    const std::string word = upper(trim(text));
    if (onOff && (word == "ON" || word == "TRUE" || word == "YES")) {
      value = 1;
    } else if (onOff && (word == "OFF" || word == "FALSE" || word == "NO")) {
      value = 0;
    } else if (!parseWhole(text, value) && !parseWords(variable, text, value)) {
      refuse(notWhole() + wordsOffered(variable));
    } else if (produced == kDxfBool && (value < 0 || value > 1)) {
      refuse(notWhole());
    }
    // The code the getter produces, else a wider one the setter takes.
    int code = 0;
    for (int candidate : {produced, static_cast<int>(kRtInt32)}) {
      const WholeLimits limits = limitsOf(candidate);
      if (std::find(accepts.begin(), accepts.end(), candidate) != accepts.end() &&
          value >= limits.lowest && value <= limits.highest) {
        code = candidate;
        break;
      }
    }
    if (code == 0) {
      if (variable.hasRange && (value < variable.minimum || value > variable.maximum))
        refuse(outOfRange(variable, std::to_string(value)));
      const WholeLimits limits = limitsOf(produced);
      refuse(who + ": " + std::to_string(value) + " does not fit the " + typeName(produced) +
             " it is set through (" + std::to_string(limits.lowest) + ".." +
             std::to_string(limits.highest) + ")");
    }
    OdResBufPtr rb = OdResBuf::newRb(code);
    setWhole(*rb, value);
    return rb;
  }

  OdResBufPtr rb = OdResBuf::newRb(produced);
  if (isRealCode(produced)) {
    double value = 0;
    if (inRadians(variable)) {
      // Degrees at the command line; a trailing r gives radians.
      std::string number = trim(text);
      const bool radians = !number.empty() && (number.back() == 'r' || number.back() == 'R');
      if (radians) number.pop_back();
      if (!parseReal(number, value)) refuse(notA(kRtAngle));
      if (!std::isfinite(value))
        refuse(who + ": " + quoted(clip(text)) + " is not a finite number");
      if (gDegrees && !radians) value = value * kPi / 180.0;
      rb->setDouble(value);
      return rb;
    }
    if (!parseReal(text, value)) refuse(notA(kRtDouble));  // a plain number, whatever its code
    if (!std::isfinite(value)) refuse(who + ": " + quoted(clip(text)) + " is not a finite number");
    rb->setDouble(value);
    return rb;
  }
  switch (produced) {
    case kRtString:
      if (!isValidUtf8(text)) refuse(who + ": the text is not valid UTF-8");
      rb->setString(fromUtf8(text));
      return rb;
    case kRtPoint2d:
    case kRtPoint3d: {
      std::vector<std::string> parts = split(text, ',');
      const bool three = produced == kRtPoint3d;
      if (parts.size() != 2 && !(three && parts.size() == 3)) refuse(notA(produced));
      double c[3] = {0, 0, 0};
      for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parseReal(parts[i], c[i]) || !std::isfinite(c[i])) refuse(notA(produced));
      if (three)
        rb->setPoint3d(OdGePoint3d(c[0], c[1], c[2]));
      else
        rb->setPoint2d(OdGePoint2d(c[0], c[1]));
      return rb;
    }
    case kRtColor: {
      OdCmColor colour;
      if (!parseColour(text, colour)) refuse(notA(produced));
      rb->setColor(colour);
      return rb;
    }
    case kDxfObjectId: {
      if (!db) refuse(who + ": no drawing is open");
      OdDbObjectId id = findRecord(db, trim(text));
      if (id.isNull())
        refuse(who + ": the drawing has no layer or block named " + quoted(clip(text)));
      rb->setObjectId(id);
      return rb;
    }
    default:
      refuse(who + ": values of " + typeName(produced) + " cannot be given as text");
  }
}

bool parseNumber(const std::string& text, double& value) {
  return parseReal(text, value) && std::isfinite(value);
}

bool sameValue(const OdResBuf& a, const OdResBuf& b) {
  const int code = b.restype();
  if (isWholeCode(a.restype()) && isWholeCode(code)) {
    // A wider value read back through a narrower code comes back cut to its width.
    OdResBufPtr cut = OdResBuf::newRb(code);
    setWhole(*cut, wholeOf(a));
    return wholeOf(*cut) == wholeOf(b);
  }
  if (isRealCode(a.restype()) && isRealCode(code))
    return std::fabs(a.getDouble() - b.getDouble()) <= kRealTolerance;
  if (a.restype() != code) return false;
  switch (code) {
    case kRtString:
      return a.getString() == b.getString();
    case kRtPoint2d:
      return a.getPoint2d().isEqualTo(b.getPoint2d());
    case kRtPoint3d:
      return a.getPoint3d().isEqualTo(b.getPoint3d());
    case kRtColor:
      return a.getColor().color() == b.getColor().color();
    case kDxfObjectId:
      return a.getObjectId() == b.getObjectId();
    default:
      return false;
  }
}

std::string registryTypeName(unsigned type) {
  static const char* const kNames[] = {"REG_NONE",   "REG_SZ",      "REG_EXPAND_SZ",
                                       "REG_BINARY", "REG_DWORD",   "REG_DWORD_BIG_ENDIAN",
                                       "REG_LINK",   "REG_MULTI_SZ"};
  if (type < sizeof kNames / sizeof kNames[0]) return kNames[type];
  if (type == 11) return "REG_QWORD";
  char buf[32];
  std::snprintf(buf, sizeof buf, "type 0x%x", type);
  return buf;
}

Decoded decodeRegistryValue(const sysvars::VariableDescription& variable,
                            const sysvars::RegistryValue& stored) {
  const int code = variable.resultType;
  unsigned wantType = 3;  // REG_BINARY
  std::size_t wantSize = 0;
  if (isWholeCode(code) || code == kRtColor) {
    wantType = 4, wantSize = 4;
  } else if (isRealCode(code)) {
    wantSize = 8;
  } else if (code == kRtPoint2d) {
    wantSize = 16;
  } else if (code == kRtPoint3d) {
    wantSize = 24;
  } else if (code == kRtString) {
    wantType = 1;
  } else {
    return {nullptr, name(variable) + ": not a variable the profile holds"};
  }

  const auto& data = stored.data;
  const std::string found = registryTypeName(stored.type) + " of " + std::to_string(data.size()) +
                            (data.size() == 1 ? " byte" : " bytes");
  if (stored.type != wantType || (wantSize && data.size() != wantSize)) {
    const std::string want =
        registryTypeName(wantType) + (wantSize ? " of " + std::to_string(wantSize) + " bytes" : "");
    return {nullptr, name(variable) + ": expected " + want + ", found " + found};
  }

  OdResBufPtr rb = OdResBuf::newRb(code);
  if (wantType == 1) {
    if (data.size() % 2) return {nullptr, name(variable) + ": REG_SZ data of odd length"};
    std::u16string units = utf16FromBytes(data);
    const std::size_t end = units.find(u'\0');
    if (end != std::u16string::npos && std::any_of(units.begin() + static_cast<std::ptrdiff_t>(end),
                                                   units.end(), [](char16_t c) { return c != 0; }))
      return {nullptr, name(variable) + ": text continues after its terminating NUL"};
    if (end != std::u16string::npos) units.resize(end);
    std::wstring text = fromUtf16(units);
    std::u16string().swap(units);  // one copy of a long text at a time
    rb->setString(OdString(std::move(text)));
    return {rb, ""};
  }
  if (wantSize == 4) {
    const OdUInt32 word = data[0] | (data[1] << 8) | (data[2] << 16) | (OdUInt32(data[3]) << 24);
    if (code == kRtColor) {
      OdCmColor colour;
      colour.setColor(word);
      rb->setColor(colour);
    } else {
      rb->setInt32(static_cast<OdInt32>(word));
    }
    return {rb, ""};
  }
  double c[3] = {0, 0, 0};
  std::memcpy(c, data.data(), wantSize);
  for (std::size_t i = 0; i < wantSize / 8; ++i)
    if (!std::isfinite(c[i])) return {nullptr, name(variable) + ": not a finite number"};
  if (code == kRtPoint2d)
    rb->setPoint2d(OdGePoint2d(c[0], c[1]));
  else if (code == kRtPoint3d)
    rb->setPoint3d(OdGePoint3d(c[0], c[1], c[2]));
  else
    rb->setDouble(c[0]);
  return {rb, ""};
}

}  // namespace tool

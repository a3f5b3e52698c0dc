// Administrator policy: reading the sources, checking each value as the variable's setter
// would, and choosing per variable the entry that wins for the active profile.
#include "registry/Policy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "catalogue/StoreDescriptions.h"
#include "platform/os/PolicySources.h"
#include "platform/os/Registry.h"
#include "platform/os/Text.h"
#include "registry/RegFileReader.h"
#include "registry/TextSettings.h"
#include "registry/ValueText.h"
#include "sysvars/Meanings.h"

namespace sysvars {

namespace {

namespace fs = std::filesystem;

// 64u << 20 is 64 MiB. Larger files are reported and skipped before any byte is read.
constexpr std::uintmax_t kLargestPolicyFile = 64u << 20;  // as the tool's import

using Components = std::vector<std::wstring>;

// Splits at backslashes and drops empty parts, so doubled or trailing separators add no component.
// The appended backslash flushes the last part. Example: "HKCU\\Software\\\\X\\" gives HKCU,
// Software, X.
Components split(const std::wstring& path) {
  Components out;
  std::wstring part;
  for (wchar_t c : path + L"\\") {
    if (c != L'\\') {
      part.push_back(c);
    } else if (!part.empty()) {
      out.push_back(part);
      part.clear();
    }
  }
  return out;
}

// Joins parts[from, to) with single backslashes. An empty range gives an empty string.
std::wstring join(const Components& parts, std::size_t from, std::size_t to) {
  std::wstring out;
  for (std::size_t i = from; i < to; ++i) out += (out.empty() ? L"" : L"\\") + parts[i];
  return out;
}

bool sameComponent(const std::wstring& a, const wchar_t* b) {
  return os::foldCase(a) == os::foldCase(b);
}

// One value of one source, checked, before the profiles are matched.
struct Candidate {
  PolicySetting setting;
  Components profile;  // folded
  // Set by append to the count of sources read so far, so a candidate from a later source ranks
  // higher.
  std::size_t sourceIndex = 0;
  PolicyValue value;
  // The registry form of the value, compared between loads to tell whether a lock changed.
  std::vector<unsigned char> stored;
};

// Where a key sends its values: the profile path below the current user, and whether
// they are locks. HKLM\Software\Policies\X stands for HKCU\Software\X.
bool profileOfKey(const std::wstring& key, Components& profile, bool& locked) {
  Components parts = split(key);
  if (parts.empty()) return false;
  const std::wstring root = os::foldCase(parts[0]);
  std::size_t first = 1;
  if (root == L"HKEY_LOCAL_MACHINE" || root == L"HKLM") {
    if (parts.size() < 3 || !sameComponent(parts[1], L"Software") ||
        !sameComponent(parts[2], L"Policies"))
      return false;
    // Dropping "Policies" makes HKLM\Software\Policies\X\Config yield the same components as
    // HKCU\Software\X\Config. The root stays at index 0 and first skips it.
    parts.erase(parts.begin() + 2);
  } else if (root != L"HKEY_CURRENT_USER" && root != L"HKCU") {
    return false;
  }
  std::size_t end = parts.size();
  // Example: HKCU\Software\A\Config\Locked is locked, end becomes 4, parts[3] is Config, and the
  // profile is Software, A.
  locked = end > first && sameComponent(parts[end - 1], L"Locked");
  if (locked) --end;
  // At least one component must lie between the root and Config, so a profile is never empty. load
  // relies on this when it reads profile.back().
  if (end <= first + 1 || !sameComponent(parts[end - 1], L"Config")) return false;
  profile.assign(parts.begin() + static_cast<std::ptrdiff_t>(first),
                 parts.begin() + static_cast<std::ptrdiff_t>(end - 1));
  return true;
}

// A key's profile, as the status shows it and as matching compares it.
struct Target {
  // The profile joined with backslashes, in UTF-8, as written.
  std::string text;
  Components folded;
};

Target target(const Components& profile) {
  Target t{os::toUtf8(join(profile, 0, profile.size())), {}};
  for (const std::wstring& part : profile) t.folded.push_back(os::foldCase(part));
  return t;
}

// Unknown registry types are shown by number, as "type N".
std::string typeName(unsigned type) {
  switch (type) {
    case os::kRegSz:
      return "REG_SZ";
    case os::kRegExpandSz:
      return "REG_EXPAND_SZ";
    case os::kRegBinary:
      return "REG_BINARY";
    case os::kRegDword:
      return "REG_DWORD";
    case os::kRegMultiSz:
      return "REG_MULTI_SZ";
    case os::kRegQword:
      return "REG_QWORD";
  }
  return "type " + std::to_string(type);
}

// The shortest text that reads back as the same double.
std::string number(double v) {
  char buf[40];
  // Tries 1 to 17 significant digits and stops at the first that reads back equal. 17 digits
  // always round-trip a double. Example: 0.1 stops at precision 1.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// The value as the variable's setter would take it, or why not: the registry type and
// size of its family, a finite number, and its range.
std::string decode(const VariableDescription& d, unsigned type,
                   const std::vector<unsigned char>& data, PolicyValue& out, OdResBufPtr& rb) {
  const auto named = [&](const std::string& what) { return os::toUtf8(d.name.str()) + what; };
  const int code = d.resultType;
  // Whole numbers and colours must be a 4-byte REG_DWORD. Reals and angles must be 8 bytes of
  // REG_BINARY, 2D points 16 and 3D points 24. Every other type must be REG_SZ of any size.
  const bool whole = code == OdResBufCode::kRtInt16 || code == OdResBufCode::kRtInt32;
  unsigned wantType = os::kRegBinary;
  std::size_t wantSize = 0;
  if (whole || code == OdResBufCode::kRtColor)
    wantType = os::kRegDword, wantSize = 4;
  else if (code == OdResBufCode::kRtDouble || code == OdResBufCode::kRtAngle)
    wantSize = 8;
  else if (code == OdResBufCode::kRtPoint2d)
    wantSize = 16;
  else if (code == OdResBufCode::kRtPoint3d)
    wantSize = 24;
  else
    wantType = os::kRegSz;
  // Example: a real given as a DWORD yields "NAME: expected REG_BINARY of 8 bytes, found REG_DWORD
  // of 4 bytes".
  if (type != wantType || (wantSize && data.size() != wantSize))
    return named(": expected " + typeName(wantType) +
                 (wantSize ? " of " + std::to_string(wantSize) + " bytes" : "") + ", found " +
                 typeName(type) + " of " + std::to_string(data.size()) + " bytes");

  // The buffer takes the variable's result type and is filled only when the value is accepted.
  rb = OdResBuf::newRb(code);
  if (wantType == os::kRegSz) {
    if (data.size() > os::kLargestValue)  // the setter's limit: it could not be stored
      return named(": the text takes " + std::to_string(data.size()) +
                   " bytes stored, above the limit of " + std::to_string(os::kLargestValue));
    if (data.size() % 2) return named(": REG_SZ data of odd length");
    std::size_t end = 0;
    while (end + 1 < data.size() && (data[end] || data[end + 1])) end += 2;
    // Trailing NUL padding is accepted, but a second string after the terminator is refused.
    for (std::size_t i = end; i < data.size(); ++i)
      if (data[i]) return named(": text continues after its terminating NUL");
    const OdString text(os::fromUtf16le(data.data(), end));
    out = text;
    rb->setString(text);
    return "";
  }
  if (wantSize == 4) {
    OdUInt32 word = 0;
    std::memcpy(&word, data.data(), 4);
    if (code == OdResBufCode::kRtColor) {
      OdCmColor colour;
      colour.setColor(word);
      out = colour;
      rb->setColor(colour);
      return "";
    }
    // Non-colour words are read as signed before the range check, so FF FF FF FF becomes -1.
    const OdInt32 v = static_cast<OdInt32>(word);
    if (d.hasRange && (v < d.minimum || v > d.maximum))
      return named(": " + std::to_string(v) + " is out of range " +
                   std::to_string(static_cast<long long>(d.minimum)) + ".." +
                   std::to_string(static_cast<long long>(d.maximum)));
    out = v;
    rb->setInt32(v);
    return "";
  }
  // Reads one, two or three doubles by size and refuses any NaN or infinity. Only reals and angles
  // are range-checked. Points never are.
  double c[3] = {0, 0, 0};
  std::memcpy(c, data.data(), wantSize);
  for (std::size_t i = 0; i < wantSize / 8; ++i)
    if (!std::isfinite(c[i])) return named(": not a finite number");
  if (code == OdResBufCode::kRtPoint2d) {
    out = OdGePoint2d(c[0], c[1]);
    rb->setPoint2d(OdGePoint2d(c[0], c[1]));
  } else if (code == OdResBufCode::kRtPoint3d) {
    out = OdGePoint3d(c[0], c[1], c[2]);
    rb->setPoint3d(OdGePoint3d(c[0], c[1], c[2]));
  } else {
    // Written as a negated test so that the comparison fails closed.
    if (d.hasRange && !(c[0] >= d.minimum && c[0] <= d.maximum))
      return named(": " + number(c[0]) + " is out of range " + number(d.minimum) + ".." +
                   number(d.maximum));
    out = c[0];
    rb->setDouble(c[0]);
  }
  return "";
}

// A value as the registry store keeps it, for the same checks as a registry file's.
void encode(const OdResBuf& rb, unsigned& type, std::vector<unsigned char>& data) {
  const auto bytes = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    data.assign(b, b + n);
  };
  const int code = rb.restype();
  type = os::kRegBinary;
  // Whole values are narrowed to 32 bits and stored bit for bit as a DWORD. Colours store their
  // packed colour word.
  if (isWholeCode(code) || code == OdResBufCode::kRtColor) {
    type = os::kRegDword;
    const OdUInt32 word = code == OdResBufCode::kRtColor
                              ? rb.getColor().color()
                              : static_cast<OdUInt32>(static_cast<OdInt32>(wholeOf(rb)));
    bytes(&word, 4);
  } else if (isRealCode(code)) {
    const double v = rb.getDouble();
    bytes(&v, 8);
  } else if (code == OdResBufCode::kRtPoint2d) {
    const double v[2] = {rb.getPoint2d().x, rb.getPoint2d().y};
    bytes(v, sizeof v);
  } else if (code == OdResBufCode::kRtPoint3d) {
    const double v[3] = {rb.getPoint3d().x, rb.getPoint3d().y, rb.getPoint3d().z};
    bytes(v, sizeof v);
  } else {
    type = os::kRegSz;
    const OdString text = rb.getString();
    const std::string utf16 =
        os::toUtf16le(text.c_str(), static_cast<std::size_t>(text.getLength()));
    data.assign(utf16.begin(), utf16.end());
    // The two zero bytes are the terminator that decode looks for. The limit check counts them.
    data.insert(data.end(), {0, 0});
  }
}

// Why a text is no value of the variable, in a few words.
std::string notAValue(const std::string& given, int code, const ValueTextProblem& p) {
  // Refusal kinds with their own wording come first. Any other kind is described by the type the
  // problem names, or else by the variable's type.
  switch (p.kind) {
    case ValueTextProblem::kNotWhole:
    case ValueTextProblem::kNotSwitch:
      return given + (p.onOff ? " is not on, off or a whole number" : " is not a whole number");
    case ValueTextProblem::kOutOfRange:
    case ValueTextProblem::kDoesNotFit:
      return std::to_string(p.value) + " is out of range";
    case ValueTextProblem::kNotFinite:
      return given + " is not a finite number";
    case ValueTextProblem::kNotUtf8:
      return "the text is not UTF-8";
    default:
      break;
  }
  // Example: "abc" for an angle variable gives "abc is not an angle in degrees".
  switch (p.code ? p.code : code) {
    case OdResBufCode::kRtAngle:
      return given + " is not an angle in degrees";
    case OdResBufCode::kRtPoint2d:
      return given + " is not a 2D point x,y";
    case OdResBufCode::kRtPoint3d:
      return given + " is not a 3D point x,y,z";
    case OdResBufCode::kRtColor:
      return given + " is not a colour (red, 1..255, RGB:r,g,b, BYLAYER, ...)";
    default:
      return given + " is not a number";
  }
}

// Reads the sources in order into checked candidates and the problems found.
class Reading {
 public:
  // Sources in the order read, the problems found, and the settings collected.
  PolicyStatus status;
  // Accumulates across every source read. Each candidate is tagged by append with its source's
  // position.
  std::vector<Candidate> candidates;

  void file(const std::string& path) {
    // The source is recorded before any check, so ignored files still count toward later sources'
    // indexes.
    status.sources.push_back(path);
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    if (!fs::is_regular_file(p, ec)) return problem(path, 0, "not a readable file; ignored");
    if (fs::file_size(p, ec) > kLargestPolicyFile)
      return problem(path, 0, "larger than 64 MiB; ignored");
    std::ifstream in(p, std::ios::binary);
    if (!in) return problem(path, 0, "cannot be read; ignored");
    // The whole file is read into memory. The size limit above bounds it.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The folder takes *.conf as text; a file checked by another name, by its content.
    if (p.extension() == ".conf" || (p.extension() != ".reg" && !looksLikeRegFile(bytes)))
      return textFile(path, bytes);
    std::vector<RegFileSection> sections;
    std::vector<PolicyProblem> warnings;
    RegFileListener listener;
    // Each value is appended to the most recent section, so the reader must report a section
    // before any of its values.
    listener.section = [&](const RegFileSection& section) { sections.push_back(section); };
    listener.value = [&](const RegFileSection&, RegFileValue& value) {
      sections.back().values.push_back(std::move(value));
    };
    listener.warning = [&](int line, const std::string& what) {
      warnings.push_back({path, line, what, true});
    };
    try {
      readRegFile(bytes, listener);
    } catch (const RegFileError& e) {
      return problem(path, e.line(), std::string(e.what()) + "; the file is ignored");
    }
    // Warnings are added only after a successful parse, so a file that throws reports only its
    // error.
    status.problems.insert(status.problems.end(), warnings.begin(), warnings.end());
    // A file applies whole or not at all: a key or line that is no policy stops it.
    std::vector<Candidate> found;
    for (const RegFileSection& s : sections) {
      Components profile;
      bool locked = false;
      if (s.remove || !profileOfKey(s.key, profile, locked)) {
        return problem(path, s.line,
                       s.remove ? "a policy cannot delete a key; the file is ignored"
                                : "[" + os::toUtf8(s.key) +
                                      "] is not a profile's Config or Config\\Locked key; the "
                                      "file is ignored");
      }
      const Target where = target(profile);
      for (const RegFileValue& v : s.values) {
        if (v.remove) {
          return problem(path, v.line, "a policy cannot delete a value; the file is ignored");
        }
        if (v.tooLarge) {
          problem(path, v.line,
                  (v.name.empty() ? std::string("@") : os::toUtf8(v.name)) +
                      ": larger than the registry keeps; ignored");
          continue;
        }
        value(found, path, v.line, where, locked, v.name, v.type, v.data);
      }
    }
    append(found);
  }

  // The text form, for every profile: NAME value lines, defaults before any section and
  // under [config], locks under [locked].
  void textFile(const std::string& path, const std::string& bytes) {
    bool readable = true;
    const std::vector<TextSetting> settings =
        readTextSettings(bytes, true, [&](int line, const std::string& what) {
          // Only the first error is reported. Later ones are suppressed.
          if (readable) problem(path, line, what + "; the file is ignored");
          readable = false;
        });
    if (!readable) return;  // a file applies whole or not at all
    // A text file applies to every profile, so its target is the single component "*".
    const Target where = target({L"*"});
    std::vector<Candidate> found;
    for (const TextSetting& setting : settings) {
      const std::wstring name = os::fromUtf8(setting.name);
      const VariableDescription* d = variable(name);
      std::string text = setting.value;
      // Quotes are removed only for known variables. An empty value has a NUL at index 0, so it is
      // not treated as quoted.
      if (d && text[0] == '"' && !unquoteText(setting.value, text)) {
        problem(path, setting.line,
                setting.name + ": " + setting.value + " is not one quoted text; ignored");
        continue;
      }
      ValueTextProblem refusal;
      // Values are parsed only for known variables that the host does not set. The others go to
      // value with no data, and value reports them.
      const OdResBufPtr rb = d && !d->setByHost
                                 ? parseValueText(*d, findMeaning(setting.name.c_str()),
                                                  d->resultType, text, true, nullptr, refusal)
                                 : OdResBufPtr();
      if (d && !d->setByHost && rb.isNull()) {
        problem(path, setting.line,
                os::toUtf8(d->name.str()) + ": " +
                    notAValue("\"" + setting.value + "\"", d->resultType, refusal) + "; ignored");
        continue;
      }
      unsigned type = 0;
      std::vector<unsigned char> data;
      // Encoding to the registry form sends the value through decode like registry data, and it
      // keeps the bytes that tell a lock change.
      if (rb) encode(*rb, type, data);
      // Unknown names and version variables are told as in a registry file.
      value(found, path, setting.line, where, setting.locked, name, type, data);
    }
    append(found);
  }

  // A key below HKEY_LOCAL_MACHINE, where Group Policy writes, with the values read there.
  void machineKey(const std::wstring& path, const std::vector<os::StoredValue>& values) {
    const std::string label = "HKEY_LOCAL_MACHINE\\" + os::toUtf8(path);
    status.sources.push_back(label);
    Components profile;
    bool locked = false;
    // The result is ignored. The keys come from machineKeysOf, which only builds Config or
    // Config\Locked keys under Software\Policies.
    profileOfKey(L"HKEY_LOCAL_MACHINE\\" + path, profile, locked);
    const Target where = target(profile);
    std::vector<Candidate> found;
    for (const os::StoredValue& v : values)
      value(found, label, 0, where, locked, v.name, v.type,
            std::vector<unsigned char>(v.bytes.begin(), v.bytes.end()));
    append(found);
  }

 private:
  void problem(const std::string& source, int line, const std::string& message) {
    status.problems.push_back({source, line, message});
  }

  void append(std::vector<Candidate>& found) {
    for (Candidate& c : found) {
      // status.sources already holds this source, so the index is its one-based position.
      c.sourceIndex = status.sources.size();
      candidates.push_back(std::move(c));
    }
  }

  // Only the name, type and range of a description are used here, which never change;
  // kept for the process, without the defaults (objects of the drawing library).
  static const VariableDescription* variable(const std::wstring& name) {
    // Built once, on first call. It is keyed by the folded name so lookups ignore case.
    static const std::map<std::wstring, VariableDescription> byName = [] {
      std::map<std::wstring, VariableDescription> m;
      for (VariableDescription& d : describeRegistryVariables()) {
        d.defaultValue = nullptr;
        m.emplace(os::foldCase(d.name.str()), std::move(d));
      }
      return m;
    }();
    const auto it = byName.find(os::foldCase(name));
    return it == byName.end() ? nullptr : &it->second;
  }

  void value(std::vector<Candidate>& found, const std::string& source, int line,
             const Target& profile, bool locked, const std::wstring& name, unsigned type,
             const std::vector<unsigned char>& data) {
    // An empty name is a key's default value, shown as "@", and it is never a variable.
    const VariableDescription* d = name.empty() ? nullptr : variable(name);
    if (!d)
      return problem(source, line,
                     (name.empty() ? std::string("@") : os::toUtf8(name)) +
                         ": not a variable of the profile; ignored");
    // The host writes these at every start through their setters: a lock would refuse it.
    if (d->setByHost) {
      problem(source, line,
              os::toUtf8(d->name.str()) +
                  ": a version variable, set by the host at every start; policy "
                  "neither locks nor defaults it; ignored");
      // Reported, but marked as a warning, not an error.
      status.problems.back().warning = true;
      return;
    }
    Candidate c;
    const std::string refusal = decode(*d, type, data, c.value, c.setting.value);
    if (!refusal.empty()) return problem(source, line, refusal + "; ignored");
    // The description's spelling is used, not the one written, so winners from different sources
    // key on the same name.
    c.setting.name = d->name;
    c.setting.locked = locked;
    c.setting.profile = profile.text;
    c.setting.source = source;
    c.setting.line = line;
    c.profile = profile.folded;
    c.stored = data;
    found.push_back(std::move(c));
  }
};

// The environment is asked at every load.
const char* policyFolder() {
  if (const char* dir = std::getenv("SYSVARS_POLICY_DIR")) return dir;
  // Computed once per process and kept static, so the returned pointer stays valid.
  static const std::string fallback = os::defaultPolicyFolder();
  return fallback.c_str();
}

// *.reg and *.conf in name order.
std::vector<std::string> policyFiles(const char* folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // An empty or missing folder yields no files. An iteration error ends the listing without a
  // report.
  if (!*folder || !os::isFolder(folder)) return files;
  for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".reg" || it->path().extension() == ".conf")
      files.push_back(it->path().u8string());
  // Byte order of the UTF-8 paths. A later file wins ties in load.
  std::sort(files.begin(), files.end());
  return files;
}

// Group Policy's keys of a profile: every profile's ("*") first, so the named profile's win.
std::vector<std::wstring> machineKeysOf(const Components& path) {
  // Example: Software\A\B gives Software\Policies\A\*\Config, then its Locked key, then
  // Software\Policies\A\B\Config and its Locked key. A one-component path gets no "*" keys.
  std::vector<std::wstring> keys;
  if (path.empty() || !sameComponent(path[0], L"Software")) return keys;
  const std::wstring below = L"Software\\Policies\\" + join(path, 1, path.size() - 1);
  const std::wstring named = L"Software\\Policies\\" + join(path, 1, path.size());
  if (path.size() > 1) {
    keys.push_back(below + L"\\*\\Config");
    keys.push_back(below + L"\\*\\Config\\Locked");
  }
  keys.push_back(named + L"\\Config");
  keys.push_back(named + L"\\Config\\Locked");
  return keys;
}

// Order-sensitive. Lists of different lengths are unequal.
bool sameValues(const std::vector<os::StoredValue>& a, const std::vector<os::StoredValue>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const os::StoredValue& x, const os::StoredValue& y) {
                      return x.name == y.name && x.type == y.type && x.bytes == y.bytes;
                    });
}

}  // namespace

bool PolicyInputs::sameMachineKeys() const {
  std::vector<os::StoredValue> values;
  // Each key is read again, and both its presence and its values must match what the last load
  // saw.
  for (std::size_t i = 0; i < machineKeys->size(); ++i) {
    if (os::readMachineKey((*machineKeys)[i], values) != machineFound[i]) return false;
    if (!sameValues(values, machineValues[i])) return false;
  }
  return true;
}

Policy::Policy()
    : m_stamp([](const std::string& file, os::FileStamp& stamp) {
        // A file whose stamp is missing or unsettled leaves the inputs unsettled, which forces the
        // next load to read everything again.
        return os::fileStamp(file, stamp) && os::settled(stamp);
      }) {}
Policy::Policy(StampFile stamp) : m_stamp(stamp) {}
Policy::~Policy() = default;

std::set<std::wstring> Policy::load(const OdString& profile) {
  // What there is to read, without reading it: the files' stamps and the machine keys.
  // Hosts call this at every profile switch and reset; when nothing changed since the
  // last load (every file settled, so a stamp tells a change), the policy in force stays.
  PolicyInputs inputs;
  const char* folder = policyFolder();
  inputs.settled = true;
  for (std::string& f : policyFiles(folder)) {
    os::FileStamp stamp;
    // m_stamp is called first, so every file is stamped even after one proves unsettled.
    inputs.settled = m_stamp(f, stamp) && inputs.settled;
    inputs.files.emplace_back(std::move(f), stamp);
  }
  // Nothing is read again only when both loads are settled and the profile, folder, files with
  // stamps and machine keys all match. The empty result means no lock changed.
  if (m_inputs && m_inputs->settled && inputs.settled && m_inputs->profile == profile.c_str() &&
      m_inputs->folder == folder && m_inputs->files == inputs.files && m_inputs->sameMachineKeys())
    return {};

  inputs.profile = profile.str();
  inputs.folder = folder;
  // The same profile reuses the shared key list instead of building it again.
  if (m_inputs && m_inputs->profile == inputs.profile)
    inputs.machineKeys = m_inputs->machineKeys;
  else
    inputs.machineKeys =
        std::make_shared<const std::vector<std::wstring>>(machineKeysOf(split(inputs.profile)));
  const std::vector<std::wstring>& keys = *inputs.machineKeys;
  inputs.machineValues.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    inputs.machineFound.push_back(os::readMachineKey(keys[i], inputs.machineValues[i]));

  Reading reading;
  reading.status.folder = inputs.folder;
  for (const auto& f : inputs.files) reading.file(f.first);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (inputs.machineFound[i]) reading.machineKey(keys[i], inputs.machineValues[i]);
  const Components path = split(inputs.profile);

  // Per variable and kind, the entry that wins: a named profile over "*", then the later
  // source, then the later line.
  Components folded;
  for (const std::wstring& part : path) folded.push_back(os::foldCase(part));
  std::map<std::pair<std::wstring, bool>, const Candidate*> winners;
  const auto rank = [](const Candidate& c) {
    return std::make_tuple(c.profile.back() != L"*", c.sourceIndex, c.setting.line);
  };
  for (const Candidate& c : reading.candidates) {
    const bool named = c.profile == folded;
    // A text file's "*" alone stands for every profile wherever it lies.
    const bool every = (c.profile.size() == 1 && c.profile[0] == L"*") ||
                       (c.profile.back() == L"*" && c.profile.size() == folded.size() &&
                        std::equal(c.profile.begin(), c.profile.end() - 1, folded.begin()));
    if (!named && !every) continue;
    // The key is the name plus the locked flag, so one variable can have both a winning default
    // and a winning lock.
    const Candidate*& best = winners[{c.setting.name.str(), c.setting.locked}];
    if (!best || rank(*best) < rank(c)) best = &c;
  }

  Entries defaults, locks;
  // Status lists only the winners in force, in name order. checkPolicyFiles lists every candidate
  // instead.
  reading.status.settings.clear();
  for (const auto& w : winners) {
    const Candidate& c = *w.second;
    (c.setting.locked ? locks : defaults)[c.setting.name.str()] = {c.value, c.setting.source,
                                                                   c.stored};
    reading.status.settings.push_back(c.setting);
  }

  std::set<std::wstring> changed;
  // Both directions are checked, so a lock that appeared, went or changed its stored bytes is
  // reported. Changes to defaults are not reported.
  for (const Entries* side : {&m_locks, &locks})
    for (const auto& e : *side) {
      const Entries& other = side == &locks ? m_locks : locks;
      const auto it = other.find(e.first);
      if (it == other.end() || it->second.stored != e.second.stored) changed.insert(e.first);
    }
  // The policy in force is replaced only here, after all reading and matching.
  m_defaults = std::move(defaults);
  m_locks = std::move(locks);
  m_status = std::move(reading.status);
  m_inputs = std::make_unique<PolicyInputs>(std::move(inputs));
  return changed;
}

std::string Policy::lockSource(const OdChar* name) const {
  const auto it = m_locks.find(std::wstring_view(name));
  return it == m_locks.end() ? std::string() : it->second.source;
}

// Built on first use and kept for the process.
Policy& registryPolicy() {
  static Policy policy;
  return policy;
}

PolicyStatus policyStatus() {
  return registryPolicy().status();
}

// Reads and checks the files without the machine keys or profile matching, and leaves the policy
// in force untouched.
PolicyStatus checkPolicyFiles(const std::vector<std::string>& files) {
  Reading reading;
  for (const std::string& f : files) reading.file(f);
  for (const Candidate& c : reading.candidates) reading.status.settings.push_back(c.setting);
  return reading.status;
}

// The policy beside each registry variable's description.
void describePolicy(std::vector<VariableDescription>& descriptions) {
  const PolicyStatus& status = registryPolicy().status();
  // Nothing is in force, so the descriptions stay as they are.
  if (status.settings.empty()) return;
  std::map<std::wstring, VariableDescription*> byName;
  for (VariableDescription& d : descriptions)
    if (d.store == Store::kRegistry) byName[d.name.str()] = &d;
  for (const PolicySetting& s : status.settings) {
    const auto it = byName.find(s.name.str());
    if (it == byName.end()) continue;
    VariableDescription& d = *it->second;
    // A variable can carry both a lock and a default, since they are separate winners.
    if (s.locked) {
      d.lockedBy = s.source;
      d.lockedValue = s.value;
    } else {
      d.defaultFrom = s.source;
      d.defaultValue = s.value;
    }
  }
}

}  // namespace sysvars

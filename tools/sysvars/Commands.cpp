#include "Commands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Failure.h"
#include "History.h"
#include "Meanings.h"
#include "PolicyCommand.h"
#include "RegFile.h"
#include "Text.h"
#include "Values.h"
#include "drawing/DxfDrawing.h"
#include "drawing/OdError.h"
#include "registry/TextSettings.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"
#include "sysvars/RkSysvarInfo.h"
#include "sysvars/Version.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace tool {

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::uintmax_t kLargestImport = 64u << 20;  // far beyond any profile

[[noreturn]] void refuse(const std::string& message) {
  throw Failure(kExitRefused, message);
}

// "1 value", "521 values".
std::string plural(std::size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void print(const json& value) {
  std::cout << jsonText(value, 2) << "\n";
}

std::string name(const VariableDescription& v) {
  return toUtf8(v.name);
}

// explain: with the words of the value.
json valueJson(const VariableDescription& v, const OdResBuf* value, bool explain = false) {
  json out = {{"name", name(v)},
              {"store", storeName(v.store)},
              {"resultType", value ? json(value->restype()) : json(nullptr)},
              {"value", jsonValue(value)}};
  if (const sysvars::VariableMeaning* m = meaningOf(v))  // the unit of the value as stored
    if (*m->unit) out["unit"] = m->unit;
  if (!v.lockedBy.empty()) out["lockedBy"] = v.lockedBy;
  if (explain && value && value->restype() != OdResBufCode::kRtString) {
    const json number = jsonValue(value);
    out["words"] = number.is_number_integer() ? valueWords(v, number.get<long long>())
                                              : std::vector<std::string>();
  }
  return out;
}

json boundJson(const VariableDescription& v, double bound) {
  if (!v.hasRange) return nullptr;
  return v.integerRange ? json(static_cast<long long>(bound)) : json(bound);
}

json describeJson(const Variables& vars, const VariableDescription& v) {
  const TypeRecord t = vars.typeRecord(v);
  const bool drawing = v.store == Store::kDrawing;
  const std::string scope = scopeName(v.scope);
  json typeDict = nullptr;
  if (t.present)
    typeDict = {{"resultType", t.resultType},
                {"flags", t.flags},
                {"mark", t.mark},
                {"min", t.minimum},
                {"max", t.maximum}};
  json out = {{"name", name(v)},
              {"store", storeName(v.store)},
              {"scope", scope.empty() ? json(nullptr) : json(scope)},
              {"family", drawing ? json(nullptr) : json(toUtf8(v.family))},
              {"flags", t.present ? json(flagList(t.flags)) : json::array()},
              {"resultType", drawing ? json(nullptr) : json(v.resultType)},
              {"accepts", v.accepts},
              {"default", jsonValue(v.defaultValue.get())},
              {"min", boundJson(v, v.minimum)},
              {"max", boundJson(v, v.maximum)},
              {"typeDict", typeDict}};
  addMeaningJson(out, v);
  if (!policyText(v).empty()) out["policy"] = policyJson(v);  // only under policy
  return out;
}

std::string codesText(const std::vector<int>& codes) {
  std::string out;
  for (int code : codes)
    out += (out.empty() ? "" : ", ") + std::to_string(code) + " (" + typeName(code) + ")";
  return out.empty() ? "none" : out;
}

// The type dictionary's bounds as it means them: -1..-1 none, a maximum of -1 over a
// minimum of 0 or more no upper bound.
std::string typeRangeText(const TypeRecord& t) {
  if (t.minimum == -1 && t.maximum == -1) return "none";
  if (t.maximum == -1 && t.minimum >= 0) return formatNumber(t.minimum) + "..";
  return formatNumber(t.minimum) + ".." + formatNumber(t.maximum);
}

void describeText(const Context& c, const VariableDescription& v) {
  const TypeRecord t = c.variables.typeRecord(v);
  std::cout << name(v) << "\n";
  printMeaningHead(v);
  const auto row = [](const std::string& label, const std::string& text) {
    std::cout << "  " << label << std::string(13 - label.size(), ' ') << text << "\n";
  };
  std::string store = storeName(v.store);
  if (v.store == Store::kRegistry) store += ", profile key " + shown(c.host.keyForDisplay());
  if (v.store == Store::kSession) store += ", " + scopeName(v.scope) + " scope";
  if (v.store == Store::kDrawing) store += ", kept by the drawing itself";
  row("store", store);
  if (v.store == Store::kDrawing && c.host.drawingFile() && dxfVariable(v.name))
    row("lives in", c.host.drawingFile()->location(*dxfVariable(v.name)));
  if (v.store != Store::kDrawing) {
    row("family", toUtf8(v.family));
    row("result type", std::to_string(v.resultType) + " (" + typeName(v.resultType) + ")");
    row("accepts", codesText(v.accepts));
    row("default", v.defaultValue.isNull() ? "computed or supplied by the host at run time"
                                           : explainedValue(*v.defaultValue, v));
    row("range", rangeText(v));
    if (!policyText(v).empty()) row("policy", shown(policyText(v)));
  }
  row("flags", t.present ? flagNames(t.flags) : "none");
  if (t.present) {
    row("type record", std::to_string(t.resultType) + " (" + typeName(t.resultType) + "), range " +
                           typeRangeText(t) + ", flags " + std::to_string(t.flags) + " (" +
                           flagNames(t.flags) + "), mark " + (t.mark ? "true" : "false"));
  } else {
    row("type record", "none");
  }
  printMeaningWords(v);
}

unsigned long failedWrites() {
  return sysvars::hiveStatus().failedWrites;
}

// Why writes did not land: the hive's file and its own words (a read-only file, say).
std::string notSaved(const std::string& subject) {
  const sysvars::HiveStatus s = sysvars::hiveStatus();
  return subject + ": not saved: the hive " + s.path + " could not be written" +
         (s.lastError.empty() ? "" : " (" + s.lastError + ")");
}

// Throws when writes failed since `before`: the value is not in the hive.
}  // namespace

void requireSaved(unsigned long before, const std::string& subject) {
  if (failedWrites() != before) throw Failure(kExitNotSaved, notSaved(subject));
}

AllOrNothing::AllOrNothing(Context& c, std::string subject, std::string nothing)
    : m_c(c), m_subject(std::move(subject)), m_nothing(std::move(nothing)) {
  // Every command starts reading; its writes, the start's among them, land here or not at all.
  c.host.endReadView();
  m_before = failedWrites();
  m_transaction.emplace();
  if (!m_transaction->active()) {
    m_transaction.reset();
    const sysvars::HiveStatus s = c.host.hive();
    throw Failure(kExitNotSaved,
                  m_subject + ": not saved: the hive " + s.path + " could not start a transaction" +
                      (s.lastError.empty() ? "" : " (" + s.lastError + ")") + "; " + m_nothing);
  }
  // The version values the start stated, rolled back with the read view, land with the
  // command's change as they would have at a host's start.
  c.host.forgetCachedRegistryValues();
  InitVersionSysvars();
}

AllOrNothing::~AllOrNothing() {
  if (m_transaction) rollBack();
}

void AllOrNothing::rollBack() {
  m_transaction.reset();  // before the store reads the hive again
  // What the store writes back as it reloads stays out of the hive: nothing changed.
  m_c.host.beginReadView();
  m_c.host.forgetCachedRegistryValues();
}

void AllOrNothing::abandon(int status, const std::string& line) {
  rollBack();
  throw Failure(status, line);
}

void AllOrNothing::requireSaved() {
  if (failedWrites() != m_before) abandon(kExitNotSaved, notSaved(m_subject) + "; " + m_nothing);
}

void AllOrNothing::commit() {
  requireSaved();
  const bool landed = m_transaction->commit();
  m_transaction.reset();
  if (!landed) {
    m_c.host.beginReadView();
    m_c.host.forgetCachedRegistryValues();
    throw Failure(kExitNotSaved,
                  m_subject + ": not saved: the hive refused the commit; " + m_nothing);
  }
}

void requireReadable(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw Failure(kExitNotSaved, path + ": cannot read: no such file");
  if (!fs::is_regular_file(status))
    throw Failure(kExitNotSaved, path + ": cannot read: not a regular file");
  if (!std::ifstream(path, std::ios::binary))
    throw Failure(kExitNotSaved, path + ": cannot read: permission denied");
}

namespace {

std::string readFile(const std::string& path) {
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);  // the bytes as they are, CRs included
#endif
    // A pipe has no size to check first: read in pieces and stop past the limit.
    std::string data;
    char buffer[1 << 16];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
      data.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
      if (data.size() > kLargestImport)
        refuse("standard input: larger than 64 MiB; not a profile export");
    }
    return data;
  }
  requireReadable(path);
  std::error_code ec;
  if (fs::file_size(path, ec) > kLargestImport)
    refuse(path + ": larger than 64 MiB; not a profile export");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(kExitNotSaved, path + ": cannot read: permission denied");
  std::string data;
  data.reserve(static_cast<std::size_t>(fs::file_size(path, ec)) + 1);  // not grown by doubling
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() > kLargestImport)  // it grew while being read
      refuse(path + ": larger than 64 MiB; not a profile export");
  }
  return data;
}

void writeStream(std::FILE* f, const std::string& path, const std::string& data) {
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed)
    throw Failure(kExitNotSaved, path + ": cannot write: the disk refused the data");
}

// Writes beside the target and renames over it, so the file is whole or untouched. A
// link is followed, so the link stays and its target gets the file; a FIFO or a
// character device (a terminal, /dev/null) is written into, as a shell redirection
// would; any other kind of file is refused rather than replaced.
void writeFileWhole(const std::string& path, const std::string& data) {
  if (path == "-") {
#if defined(_WIN32)
    std::cout.flush();
    _setmode(_fileno(stdout), _O_BINARY);  // UTF-16 must not gain a CR before each 0x0A
#endif
    std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
    return;  // a failed write is found, and said, as every command's output is: when it ends
  }
  std::error_code ec;
  fs::path target(path);
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    target = fs::weakly_canonical(target, ec);
    if (ec) throw Failure(kExitNotSaved, path + ": cannot follow the link: " + ec.message());
  }
  const fs::file_status status = fs::status(target, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) throw Failure(kExitNotSaved, path + ": is a folder");
    if (status.type() != fs::file_type::fifo && status.type() != fs::file_type::character)
      throw Failure(kExitNotSaved,
                    path + ": not a regular file, a FIFO or a character device; not replaced");
    std::FILE* f = std::fopen(target.string().c_str(), "wb");
    if (!f) throw Failure(kExitNotSaved, path + ": cannot write: " + std::strerror(errno));
    writeStream(f, path, data);
    return;
  }
  const fs::path temp = target.parent_path() / (target.filename().string() + ".tmp-" +
                                                std::to_string(static_cast<long>(getpid())));
#if defined(_WIN32)
  std::FILE* f = std::fopen(temp.string().c_str(), "wb");
#else
  std::FILE* f = std::fopen(temp.string().c_str(), "wbx");  // never through an existing file
#endif
  if (!f) throw Failure(kExitNotSaved, path + ": cannot write: " + std::strerror(errno));
  try {
    writeStream(f, path, data);
  } catch (const Failure&) {
    fs::remove(temp, ec);
    throw;
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw Failure(kExitNotSaved, path + ": cannot write: " + ec.message());
  }
}

// Reads every registry variable it is told of when the store announces it, so that
// ReInitializePoll with defaultsOnly resets exactly those.
class ResetReader : public IOrkaRegVarPollEnv {
 public:
  ResetReader(const Variables& vars, const std::vector<const VariableDescription*>& targets)
      : m_vars(vars) {
    for (const VariableDescription* v : targets) m_targets[v->name.str()] = v;
    IOrkaRegVarPoll::addReactor(this);
  }
  ~ResetReader() override { IOrkaRegVarPoll::removeReactor(this); }
  ResetReader(const ResetReader&) = delete;
  ResetReader& operator=(const ResetReader&) = delete;

  void onChanging(const RkConstString&) override {}
  void onChanged(const RkConstString& changed) override {
    auto it = m_targets.find(
        std::wstring(changed.c_str(), static_cast<std::size_t>(changed.getLength())));
    if (it == m_targets.end()) return;
    try {
      m_vars.read(*it->second);
      m_read.insert(it->first);
    } catch (const std::exception& e) {
      m_errors.push_back(e.what());
    }
  }

  // Why a target was not reset, or empty.
  std::string problem() const {
    if (!m_errors.empty()) return m_errors.front();
    for (const auto& target : m_targets)
      if (!m_read.count(target.first)) return name(*target.second) + ": was not announced";
    return "";
  }

 private:
  const Variables& m_vars;
  std::map<std::wstring, const VariableDescription*> m_targets;
  std::set<std::wstring> m_read;
  std::vector<std::string> m_errors;
};

// The registry store's own road back to defaults: switch to the same profile with
// reload and defaultsOnly, and read the variables to reset while they are announced.
// Everything it writes goes into the caller's transaction.
void resetRegistry(Context& c, const std::vector<const VariableDescription*>& targets,
                   AllOrNothing& transaction) {
  std::string problem;
  {
    ResetReader reader(c.variables, targets);
    IOrkaRegVarPoll::ReInitializePoll(c.host.profile(), true, true);
    problem = reader.problem();
  }
  if (!problem.empty()) transaction.abandon(kExitRefused, problem);
  transaction.requireSaved();
  // A store that cannot open its key takes the defaults without writing them: only what
  // the hive now holds counts as reset.
  std::vector<sysvars::RegistryValue> stored;
  bool landed = sysvars::readRegistryKey(c.host.storeKey(), stored);
  for (std::size_t i = 0; landed && i < targets.size(); ++i) {
    const VariableDescription& v = *targets[i];
    const auto it = std::find_if(
        stored.begin(), stored.end(),
        [&](const sysvars::RegistryValue& s) { return s.name.iCompare(v.name.c_str()) == 0; });
    const OdResBufPtr held = it == stored.end() ? OdResBufPtr() : decodeRegistryValue(v, *it).value;
    landed = held && sameValue(*held, *c.variables.read(v));
  }
  if (!landed) {
    const sysvars::HiveStatus s = c.host.hive();
    transaction.abandon(kExitNotSaved, (targets.size() == 1 ? name(*targets.front()) : "reset") +
                                           ": not saved: the hive " + s.path +
                                           " did not take the defaults" +
                                           (s.lastError.empty() ? "" : " (" + s.lastError + ")") +
                                           "; " + transaction.nothing());
  }
}

struct ImportProblem {
  int line;
  std::string text;
};

// Locked variables keep the administrator's value: they are taken out of the targets and
// named on stderr.
std::vector<const VariableDescription*> skipLocked(std::vector<const VariableDescription*>& targets,
                                                   const char* what, bool json) {
  std::vector<const VariableDescription*> locked;
  const auto isLocked = [](const VariableDescription* v) { return !v->lockedBy.empty(); };
  std::copy_if(targets.begin(), targets.end(), std::back_inserter(locked), isLocked);
  targets.erase(std::remove_if(targets.begin(), targets.end(), isLocked), targets.end());
  if (targets.size() + locked.size() > 1)
    for (const VariableDescription* v : locked)
      note(json, name(*v) + ": locked by policy (" + v->lockedBy + "); " + what);
  return locked;
}

// A key path compared as the registry compares it: components, any case, and the root
// spelled either way.
std::string keyIdentity(const std::string& key, bool& underCurrentUser) {
  std::vector<std::string> parts;
  std::string part;
  for (char ch : key + "\\") {
    if (ch != '\\') {
      part.push_back(ch);
    } else if (!part.empty()) {
      parts.push_back(upper(part));
      part.clear();
    }
  }
  underCurrentUser = !parts.empty() && (parts[0] == "HKEY_CURRENT_USER" || parts[0] == "HKCU");
  std::string out;
  for (std::size_t i = 1; i < parts.size(); ++i) out += "\\" + parts[i];
  return out;
}

// Whether a key path (as keyIdentity gives it) is where a profile keeps its values: the
// registry store's key is always the profile's followed by "\Config".
bool isProfileKey(const std::string& identity) {
  const std::string last = "\\CONFIG";
  return identity.size() > last.size() &&
         identity.compare(identity.size() - last.size(), last.size(), last) == 0;
}

// A value's name as the file spells it; "@" for the key's default value.
std::string valueLabel(const OdString& name) {
  return name.isEmpty() ? "@" : shown(clip(toUtf8(name)));
}

struct ImportOp {
  int line = 0;
  OdString name;
  bool remove = false;
  const VariableDescription* variable = nullptr;
  OdResBufPtr value;
  unsigned type = 0;
  std::vector<unsigned char> data;  // the bytes the store will write
  bool checkBytes = true;           // whether data is known before the write
};

std::vector<unsigned char> storedText(const OdString& text) {
  std::vector<unsigned char> data = bytesFromUtf16(toUtf16(text.str()));
  data.push_back(0);
  data.push_back(0);
  return data;
}

// One refused line of an import on stderr: "file:line: text", or a JSON object.
// With --json the problems go into the command's one error object (problemsJson) instead.
void reportProblem(const Context& c, const std::string& file, const ImportProblem& p) {
  if (!c.json) std::cerr << file << ":" << p.line << ": " << p.text << "\n";
}

json problemsJson(const std::vector<ImportProblem>& problems) {
  json list = json::array();
  for (const ImportProblem& p : problems) list.push_back({{"line", p.line}, {"problem", p.text}});
  return list;
}

// The registry variable a stored value belongs to, or null.
const VariableDescription* registryVariable(const Variables& vars, const OdString& name) {
  for (const VariableDescription* v : vars.find(toUtf8(name)))
    if (v->store == Store::kRegistry) return v;
  return nullptr;
}

// Whether a variable's value is its default (at the resolution in use). Variables without
// a default of their own (drawing variables, values the host supplies) never are.
bool isDefault(const VariableDescription& v, const OdResBuf& value) {
  return !v.defaultValue.isNull() && sameValue(value, *v.defaultValue);
}

// What --changed compares with: for a drawing variable of a DXF file the format's value
// for a new drawing (what reset writes), for any other its description's default.
bool atDefault(const Context& c, const VariableDescription& v, const OdResBuf& value) {
  if (v.store != Store::kDrawing) return isDefault(v, value);
  DxfDrawing* file = c.host.drawingFile();
  const DxfVariable* place = dxfVariable(v.name);
  // The file's own name and folder are no setting: a new drawing has none to differ from.
  if (!file || !place || place->home == DxfHome::kFile) return true;
  const OdResBufPtr base = file->defaultValue(*place);
  return base.isNull() || sameValue(value, *base);
}

// Angles of a drawing standard are in degrees whatever the output: one form to read back.
struct DegreesForStandards {
  bool before = usingDegrees();
  DegreesForStandards() { useDegrees(true); }
  ~DegreesForStandards() { useDegrees(before); }
};

// The values a DXF file holds, by name, each in the form set takes (changed: only those
// that differ from the format's defaults).
std::vector<std::pair<const VariableDescription*, std::string>> drawingValues(Context& c,
                                                                              bool changed) {
  DegreesForStandards degrees;
  std::vector<std::pair<const VariableDescription*, std::string>> out;
  for (const std::string& n : c.variables.names(Store::kDrawing)) {
    const VariableDescription& v = c.variables.resolve(n, Store::kDrawing);
    // A standard holds what a set can change: not the file's own name, nor read-only values.
    const DxfVariable* place = dxfVariable(v.name);
    if (!place || place->home == DxfHome::kFile ||
        (c.variables.typeRecord(v).flags & kSysvarReadOnly))
      continue;
    OdResBufPtr value;
    try {
      value = c.variables.read(v);
    } catch (const Failure&) {
      continue;  // not kept in this drawing's version
    }
    if (value.isNull() || (changed && atDefault(c, v, *value))) continue;
    out.emplace_back(&v, listingText(*value, &v));
  }
  return out;
}

// The values of one side of a diff, by folded name: a profile of the hive, or the
// profile a .reg file holds (its first profile key, with its deletions applied).
std::map<std::wstring, sysvars::RegistryValue> profileValues(const std::string& what) {
  std::map<std::wstring, sysvars::RegistryValue> out;
  const auto fold = [](const OdString& name) {
    OdString folded = name;
    return folded.makeUpper().str();
  };
  const bool file = what == "-" ||
                    (what.size() > 4 && equalsIgnoreCase(what.substr(what.size() - 4), ".reg")) ||
                    fs::is_regular_file(what);
  if (!file) {
    std::vector<sysvars::RegistryValue> values;
    bool exists = false;
    const std::string key = profileKey(what);
    if (!readProfile(key, exists, values))
      throw Failure(kExitNotSaved, what + ": cannot read the profile from the hive");
    if (!exists && !isDefaultProfile(key)) throw Failure(kExitUsage, noProfileText(key));
    for (auto& v : values) out[fold(v.name)] = std::move(v);
    return out;
  }
  std::string profile;
  bool inProfile = false;
  RegReader reader;
  reader.section = [&](const RegSection& section) {
    bool currentUser = false;
    const std::string identity = keyIdentity(section.key, currentUser);
    if (profile.empty() && currentUser && isProfileKey(identity)) profile = identity;
    inProfile = currentUser && !profile.empty() && identity == profile;
    if (inProfile && section.remove) out.clear();
  };
  reader.value = [&](const RegSection&, RegValueLine& line) {
    if (!inProfile) return;
    if (line.tooLarge)
      refuse(what + ":" + std::to_string(line.line) + ": " + valueLabel(line.name) +
             ": larger than the registry keeps");
    if (line.remove)
      out.erase(fold(line.name));
    else
      out[fold(line.name)] = {line.name, line.type, std::move(line.data)};
  };
  readRegFile(readFile(what), what, reader);
  if (profile.empty())
    refuse(what + ": no profile key (HKEY_CURRENT_USER\\...\\Config) in the file");
  return out;
}

volatile std::sig_atomic_t gStop = 0;
extern "C" void stopMonitor(int) {
  gStop = 1;
}

}  // namespace

// The names that the words given select (below).
std::vector<std::string> selectNames(const Context& c, const std::vector<std::string>& words,
                                     std::optional<Store> store);

int getCommand(Context& c, const std::vector<std::string>& words, std::optional<Store> store) {
  // Several names or a pattern: one line per variable, as dump shows them.
  if (words.size() != 1 || isPattern(words.front())) return dumpCommand(c, store, false, words);
  const std::string& text = words.front();
  const VariableDescription& v = c.variables.resolve(text, store);
  OdResBufPtr value;
  try {
    value = c.variables.read(v);
  } catch (const NoValue& none) {
    if (v.store == Store::kDrawing) throw;
    // Nothing to print; the reason goes beside it, and the answer stands.
    if (c.json) {
      json out = valueJson(v, nullptr);
      out["noValue"] = NoValue::kReason;
      print(out);
    } else {
      std::cout << "\n";
      std::cerr << none.what() << "\n";
    }
    return kExitOk;
  }
  if (c.json) {
    print(valueJson(v, value.get(), c.explain));
  } else {
    std::cout << (c.explain ? explainedValue(*value, v) : shown(formatValue(*value, &v))) << "\n";
    // Beside the value, so that $(sysvars get NAME) is still the value alone.
    if (!v.lockedBy.empty()) std::cerr << name(v) << ": locked by policy (" << v.lockedBy << ")\n";
  }
  return kExitOk;
}

void refuseReadOnly(Context& c, const VariableDescription& v, bool force) {
  // The type dictionary's read-only flag is the host's to enforce, at its command line.
  const bool computed = toUtf8(v.family).rfind("computed", 0) == 0;  // refused as such
  if (!force && !computed && (c.variables.typeRecord(v).flags & kSysvarReadOnly)) {
    Failure f(kExitRefused, name(v) + " is read-only");
    throw f.with("name", name(v));
  }
}

void setFromText(Context& c, const VariableDescription& v, const std::string& text, bool force) {
  refuseReadOnly(c, v, force);
  const unsigned long before = failedWrites();
  OdResBufPtr value = c.variables.parse(v, text);
  c.variables.write(v, *value);
  requireSaved(before, name(v));
}

int setCommand(Context& c, const std::string& text, const std::string& value,
               std::optional<Store> store, bool force) {
  const VariableDescription& v = c.variables.resolve(text, store);
  if (v.store == Store::kRegistry) {
    AllOrNothing transaction(c, name(v), "nothing set");
    setFromText(c, v, value, force);
    transaction.commit();
  } else {
    setFromText(c, v, value, force);
  }
  if (c.json) print(valueJson(v, c.variables.read(v).get()));
  if (v.store == Store::kSession)
    note(c.json, name(v) + ": a session variable; the value lasts as long as this process");
  if (v.store == Store::kDrawing && !c.host.drawingFile())
    note(c.json, name(v) +
                     ": a drawing variable; this tool does not save the drawing "
                     "(--drawing FILE sets it in a DXF file)");
  return kExitOk;
}

// The value the file's format gives a new drawing, which a drawing variable goes back to.
OdResBufPtr drawingDefault(Context& c, const VariableDescription& v) {
  DxfDrawing* file = c.host.drawingFile();
  const DxfVariable* place = dxfVariable(v.name);
  if (!file || !place)
    refuse(name(v) + ": a drawing variable; the drawing keeps it and has no default here");
  OdResBufPtr value = file->defaultValue(*place);
  if (value.isNull()) refuse(name(v) + ": the DXF format gives it no default");
  return value;
}

int resetCommand(Context& c, const std::vector<std::string>& words, bool all,
                 std::optional<Store> store) {
  std::vector<const VariableDescription*> registry, session, drawing;
  // One name given: what keeps it from going back refuses the command. Several or a
  // pattern: each that cannot go back is named, and the others go.
  const bool one = !all && words.size() == 1 && !isPattern(words.front());
  if (all) {
    if (store == Store::kDrawing) refuse("reset: drawing variables have no default here");
    for (const auto& v : c.variables.all()) {
      if (v.store == Store::kRegistry && store != Store::kSession) registry.push_back(&v);
      if (v.store == Store::kSession && store != Store::kRegistry) session.push_back(&v);
    }
  } else {
    for (const std::string& n : selectNames(c, words, store)) {
      const VariableDescription& v = c.variables.resolve(n, store);
      if (v.store == Store::kDrawing && !one && !c.host.drawingFile()) continue;  // none here
      (v.store == Store::kRegistry  ? registry
       : v.store == Store::kSession ? session
                                    : drawing)
          .push_back(&v);
    }
  }

  const std::vector<const VariableDescription*> locked = skipLocked(registry, "not reset", c.json);
  if (one && !locked.empty())
    refuse(name(*locked.front()) + ": locked by policy (" + locked.front()->lockedBy +
           "); not reset");
  // The version variables are the host's, set at every start over their catalogue
  // placeholders: a reset of many leaves them as a started host does.
  if (!one)
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [](const VariableDescription* v) { return v->setByHost; }),
                   registry.end());
  std::vector<std::pair<const VariableDescription*, OdResBufPtr>> drawingValues;
  for (const VariableDescription* v : drawing) {
    try {
      drawingValues.emplace_back(v, drawingDefault(c, *v));
    } catch (const Failure& f) {
      if (one) throw;
      std::cerr << f.what() << "; not reset\n";
    }
  }
  session.erase(std::remove_if(session.begin(), session.end(),
                               [&](const VariableDescription* v) {
                                 if (all || !v->defaultValue.isNull()) return false;
                                 const std::string why =
                                     name(*v) +
                                     ": its default comes from the host at start; there is "
                                     "none to go back to";
                                 if (one) refuse(why);
                                 std::cerr << why << "; not reset\n";
                                 return true;
                               }),
                session.end());
  if (!registry.empty()) {
    AllOrNothing transaction(c, one ? name(*registry.front()) : "reset", "nothing reset");
    resetRegistry(c, registry, transaction);
    if (all) InitVersionSysvars();  // where the start's writes did not land
    transaction.commit();
  }
  if (all && !session.empty()) {
    c.host.resetSessionStores();
  } else {
    for (const VariableDescription* v : session) c.variables.write(*v, *v->defaultValue);
  }
  for (const auto& [v, value] : drawingValues) c.variables.write(*v, *value);

  if (c.json) {
    json out = json::array();
    for (const auto* group : {&registry, &session, &drawing})
      for (const VariableDescription* v : *group) {
        OdResBufPtr value;
        try {
          value = c.variables.read(*v);
        } catch (const Failure&) {
        }
        out.push_back(valueJson(*v, value.get()));
      }
    if (one && !out.empty())
      print(out.front());
    else
      print(out);
  } else if (!one) {
    std::cout << "Reset "
              << plural(registry.size() + session.size() + drawingValues.size(), "value") << "\n";
  }
  return kExitOk;
}

int describeCommand(Context& c, const std::vector<std::string>& words, bool all) {
  // Each name's descriptions: the one get reads first, then the other stores'.
  std::vector<std::vector<const VariableDescription*>> named;
  std::vector<const VariableDescription*> chosen;
  if (all) {
    for (const auto& v : c.variables.all()) chosen.push_back(&v);
  } else {
    // An unknown name fails here, with close matches.
    for (const std::string& n : selectNames(c, words, std::nullopt)) {
      const VariableDescription& served = c.variables.resolve(n);
      named.push_back({&served});
      for (const VariableDescription* v : c.variables.find(n))
        if (v != &served) named.back().push_back(v);
      chosen.insert(chosen.end(), named.back().begin(), named.back().end());
    }
  }
  if (c.json) {
    json out = json::array();
    if (all)
      for (const VariableDescription* v : chosen) out.push_back(describeJson(c.variables, *v));
    // As get: a name is one object (a name two stores serve: the one get reads first, the
    // others under "alsoIn"); one name alone is that object, several or --all an array.
    for (const auto& stores : named) {
      json one = describeJson(c.variables, *stores.front());
      if (stores.size() > 1) {
        one["alsoIn"] = json::array();
        for (std::size_t k = 1; k < stores.size(); ++k)
          one["alsoIn"].push_back(describeJson(c.variables, *stores[k]));
      }
      out.push_back(one);
    }
    const bool alone = !all && words.size() == 1 && !isPattern(words.front());
    print(alone ? out.front() : out);
    return kExitOk;
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i) std::cout << "\n";
    describeText(c, *chosen[i]);
  }
  return kExitOk;
}

// A variable's range as JSON and as text. The drawing's own range is the drawing
// library's; the type dictionary describes it.
std::pair<json, std::string> rangeOf(const Context& c, const VariableDescription& v) {
  if (v.store != Store::kDrawing)
    return {{{"name", name(v)},
             {"store", storeName(v.store)},
             {"min", boundJson(v, v.minimum)},
             {"max", boundJson(v, v.maximum)}},
            rangeText(v)};
  const TypeRecord t = c.variables.typeRecord(v);
  const bool none = !t.present || (t.minimum == -1 && t.maximum == -1);
  const bool open = !none && t.maximum == -1 && t.minimum >= 0;
  return {{{"name", name(v)},
           {"store", "drawing"},
           {"min", none ? json(nullptr) : json(t.minimum)},
           {"max", none || open ? json(nullptr) : json(t.maximum)}},
          (t.present ? typeRangeText(t) : "none") + " (type dictionary)"};
}

int rangeCommand(Context& c, const std::vector<std::string>& words, std::optional<Store> store) {
  // One name prints its range alone; several or a pattern print "NAME range" lines.
  if (words.size() == 1 && !isPattern(words.front())) {
    const auto [out, text] = rangeOf(c, c.variables.resolve(words.front(), store));
    if (c.json)
      print(out);
    else
      std::cout << text << "\n";
    return kExitOk;
  }
  json out = json::array();
  for (const std::string& n : selectNames(c, words, store)) {
    const VariableDescription& v = c.variables.resolve(n, store);
    const auto [one, text] = rangeOf(c, v);
    out.push_back(one);
    if (!c.json) std::cout << name(v) << " " << text << "\n";
  }
  if (c.json) print(out);
  return kExitOk;
}

// The names that the words given select, sorted, each once: a plain name must be a
// variable's (with suggestions when not), a pattern must match at least one.
std::vector<std::string> selectNames(const Context& c, const std::vector<std::string>& words,
                                     std::optional<Store> store) {
  if (words.empty()) return c.variables.names(store);
  // Every name is listed only for a pattern: plain names are looked up alone.
  std::vector<std::string> all;
  std::set<std::string> chosen;
  for (const std::string& word : words) {
    if (!isPattern(word)) {
      chosen.insert(toUtf8(c.variables.resolve(word, store).name));
      continue;
    }
    if (all.empty()) all = c.variables.names(store);
    bool any = false;
    for (const std::string& n : all)
      if (wildcardMatch(word, n)) any = chosen.insert(n).second || true;
    if (!any) {
      Failure f(kExitRefused, shown(clip(word)) + ": no variable matches");
      throw f.with("name", clip(word));
    }
  }
  std::vector<std::string> out;
  if (all.empty()) {
    // In the list's order: by the name in upper case, then as spelt.
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const std::string& n : chosen) keyed.emplace_back(upper(n), n);
    std::sort(keyed.begin(), keyed.end());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
  }
  for (const std::string& n : all)
    if (chosen.count(n)) out.push_back(n);
  return out;
}

int listCommand(Context& c, std::optional<Store> store, const std::vector<std::string>& words,
                const std::string& category) {
  std::vector<std::string> names = selectNames(c, words, store);
  if (!category.empty()) names = namesInCategory(names, category);
  if (c.json) {
    print(names);
  } else {
    for (const std::string& n : names) std::cout << n << "\n";
  }
  return kExitOk;
}

int dumpCommand(Context& c, std::optional<Store> store, bool changed,
                const std::vector<std::string>& words) {
  if (store == Store::kDrawing && !c.host.drawing())
    refuse("dump: drawing variables, and no drawing is open");
  // Each name once: as the drawing library serves it, or the chosen store's. Without a
  // drawing file the database has only what it keeps in memory: asked once here, not by a
  // refusal per variable.
  const OdDbDatabase* db = c.host.drawing();
  const bool noFile = db && !db->dxfFile();
  std::vector<const VariableDescription*> chosen;
  if (words.empty())
    chosen = c.variables.resolveAll(store);
  else
    for (const std::string& n : selectNames(c, words, store))
      chosen.push_back(&c.variables.resolve(n, store));
  chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                              [&](const VariableDescription* v) {
                                return v->store == Store::kDrawing &&
                                       (!db || (noFile && !keptWithoutFile(v->name)));
                              }),
               chosen.end());
  // In the read view a registry value the profile does not hold is its default, read
  // without the getter: the getter would write the default back, only for the view's
  // rollback to discard it. Policy locks and defaults the host computes take the getter.
  std::set<std::wstring> held;
  std::vector<sysvars::RegistryValue> stored;
  const bool readDefaults =
      c.host.inReadView() && sysvars::readRegistryKey(c.host.storeKey(), stored);
  for (const sysvars::RegistryValue& r : stored) held.insert(OdString(r.name).makeUpper().str());
  const auto defaultOnly = [&](const VariableDescription& v) {
    return readDefaults && v.store == Store::kRegistry && v.lockedBy.empty() &&
           !v.defaultValue.isNull() && !held.count(OdString(v.name).makeUpper().str());
  };
  json out = json::array();
  for (const VariableDescription* v : chosen) {
    OdResBufPtr value;
    bool none = false;
    try {
      value = defaultOnly(*v) ? v->defaultValue : c.variables.read(*v);
    } catch (const NoValue&) {
      none = true;  // said for the variable, and the listing goes on
    } catch (const Failure&) {
      if (v->store != Store::kDrawing) throw;
      continue;  // a drawing variable this drawing library lacks: in neither form
    }
    if (changed && (none || !value || atDefault(c, *v, *value))) continue;
    if (c.json) {
      json entry = valueJson(*v, value.get(), c.explain);
      if (none) entry["noValue"] = NoValue::kReason;
      out.push_back(entry);
    } else if (none) {
      // The text form that import reads: what is no value is a comment.
      std::cout << "# " << name(*v) << " (no value: " << NoValue::kReason << ")\n";
    } else {
      std::cout << name(*v) << " "
                << (c.explain ? explainedValue(*value, *v) : listingText(*value, v))
                << (v->lockedBy.empty() ? "" : "  # locked by policy") << "\n";
    }
  }
  if (c.json) print(out);
  return kExitOk;
}

void note(bool json, const std::string& line) {
  std::cerr << (json ? jsonText({{"note", line}}) : line) << "\n";
}

void warn(bool json, const std::string& line) {
  std::cerr << (json ? jsonText({{"warning", line}}) : "sysvars: warning: " + line) << "\n";
}

std::string salvageText(const sysvars::HiveStatus& s) {
  const auto values = [](long n) { return std::to_string(n) + (n == 1 ? " value" : " values"); };
  return "the hive " + s.path + " was damaged; " + values(s.salvagedValues) +
         " could be read and went into a fresh hive" +
         (s.lostValues > 0   ? ", " + values(s.lostValues) + " could not"
          : s.lostValues < 0 ? ", any others could not"
                             : "") +
         "; the damaged file is kept as " + s.movedTo;
}

int checkCommand(Context& c) {
  // What the start wrote is rolled back first: a damaged file is salvaged only outside a
  // transaction.
  c.host.endReadView();
  const sysvars::HiveCheck check = sysvars::checkHive();
  const sysvars::HiveStatus s = c.host.hive();
  if (c.json) {
    json out = {{"hive", s.path}, {"ok", check.ok}, {"problems", check.problems}};
    if (s.salvaged) {
      out["salvagedValues"] = s.salvagedValues;
      out["lostValues"] = s.lostValues < 0 ? json(nullptr) : json(s.lostValues);
      out["movedTo"] = s.movedTo;
    }
    out["notes"] = s.notes;
    print(out);
  } else if (check.ok) {
    std::cout << "The hive " << s.path << " is whole\n";
  } else if (!s.open) {
    std::cout << "The hive " << shown(s.path) << " could not be checked: it could not be opened ("
              << shown(s.lastError) << ")\n";
  } else {
    std::cout << "The hive " << s.path << " is damaged:\n";
    for (const std::string& problem : check.problems) std::cout << "  " << shown(problem) << "\n";
    if (s.salvaged) std::cout << "Salvaged: " << salvageText(s) << "\n";
  }
  for (const std::string& note : s.notes) std::cout << "Note: " << shown(note) << "\n";
  return check.ok ? kExitOk : kExitNotSaved;
}

// At a terminal, an existing file is replaced only when the user says so, as the
// registry editor asks; scripts (no terminal) and -y do not ask.
void confirmOverwrite(const std::string& file) {
  std::error_code ec;
  if (file == "-" || !fs::is_regular_file(file, ec) || !isatty(0) || !isatty(2)) return;
  std::cerr << file << " exists. Overwrite it? (y/N) " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  if (equalsIgnoreCase(answer, "y") || equalsIgnoreCase(answer, "yes")) return;
  throw Failure(kExitRefused, file + ": exists; not overwritten (-y overwrites)");
}

// A drawing standard: "NAME value" lines that check-drawings reads.
int exportDrawingStandard(Context& c, const std::string& file, bool changed) {
  DxfDrawing& drawing = *c.host.drawingFile();
  const auto values = drawingValues(c, changed);
  std::string text = "# Drawing standard: the drawing variables of " + shown(drawing.path()) +
                     " (" + drawing.version() + ")" +
                     (changed ? " that differ from a new drawing's" : "") +
                     "\n# NAME value, as sysvars set takes it; angles in degrees\n";
  for (const auto& entry : values) text += name(*entry.first) + " " + entry.second + "\n";
  writeFileWhole(file, text);
  if (file == "-") return kExitOk;
  if (c.json)
    print({{"file", file}, {"drawing", drawing.path()}, {"values", values.size()}});
  else
    std::cout << "Exported " << plural(values.size(), "value") << " of " << shown(drawing.path())
              << " to " << file << "\n";
  return kExitOk;
}

namespace {

// The profile's values an export writes: with all, every registry variable's; else what
// the profile holds but the host's version; with changed, only what differs from the
// defaults.
std::vector<sysvars::RegistryValue> exportedValues(Context& c, bool all, bool changed) {
  // Each registry variable read once holds its value in the profile (in the read-only
  // view only, so the hive file stays as it is).
  if (all)
    for (const VariableDescription& v : c.variables.all())
      if (v.store == Store::kRegistry) c.variables.read(v);
  std::vector<sysvars::RegistryValue> values;
  if (!sysvars::readRegistryKey(c.host.storeKey(), values)) {
    const sysvars::HiveStatus s = c.host.hive();
    throw Failure(kExitNotSaved, "export: cannot read the profile from the hive " + s.path +
                                     (s.lastError.empty() ? "" : " (" + s.lastError + ")"));
  }
  if (!all) {
    // The host writes its version at every start: a file carrying it would pin another
    // seat's, and policy would refuse it.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [&](const sysvars::RegistryValue& stored) {
                                  const VariableDescription* v =
                                      registryVariable(c.variables, stored.name);
                                  return v && v->setByHost;
                                }),
                 values.end());
  }
  if (changed) {
    // What an administrator hands to other seats: only what differs from the defaults.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [&](const sysvars::RegistryValue& stored) {
                                  const VariableDescription* v =
                                      registryVariable(c.variables, stored.name);
                                  if (!v) return false;
                                  const OdResBufPtr value = decodeRegistryValue(*v, stored).value;
                                  return value && isDefault(*v, *value);
                                }),
                 values.end());
  }
  return values;
}

}  // namespace

int exportCommand(Context& c, const std::string& file, bool regedit4, bool all, bool changed,
                  bool overwrite) {
  if (!overwrite) confirmOverwrite(file);
  if (c.host.drawingFile()) {
    if (regedit4) refuse("export --drawing: a drawing standard has one form; no --regedit4");
    return exportDrawingStandard(c, file, changed);
  }
  std::vector<sysvars::RegistryValue> values = exportedValues(c, all, changed);
  const RegFormat format = regedit4 ? RegFormat::kRegedit4 : RegFormat::kVersion5;
  writeFileWhole(file, writeRegFile(format, c.host.keyForDisplay(), values));
  if (file == "-") return kExitOk;
  if (c.json) {
    print({{"file", file},
           {"key", c.host.keyForDisplay()},
           {"values", values.size()},
           {"format", regedit4 ? "REGEDIT4" : "Windows Registry Editor Version 5.00"}});
  } else {
    std::cout << "Exported " << plural(values.size(), "value") << " of "
              << shown(c.host.keyForDisplay()) << " to " << file << "\n";
  }
  return kExitOk;
}

int exportTextCommand(Context& c, const std::string& file, bool all, bool changed, bool overwrite) {
  if (!overwrite) confirmOverwrite(file);
  if (c.host.drawingFile()) return exportDrawingStandard(c, file, changed);
  const std::vector<sysvars::RegistryValue> values = exportedValues(c, all, changed);
  DegreesForStandards degrees;
  std::string text = "# The profile " + shown(c.host.keyForDisplay()) +
                     "\n# NAME value, as sysvars set takes it; angles in degrees\n";
  std::size_t written = 0;
  for (const sysvars::RegistryValue& stored : values) {
    const VariableDescription* v = registryVariable(c.variables, stored.name);
    const Decoded decoded = v ? decodeRegistryValue(*v, stored) : Decoded{};
    if (decoded.value.isNull()) {
      // Bytes that are no value of a variable have no text form: the .reg form keeps them.
      text += "# " + shown(clip(toUtf8(stored.name))) + " " + shown(clip(regValueText(stored))) +
              "  # not a value of any variable; left out\n";
      continue;
    }
    text += name(*v) + " " + listingText(*decoded.value, v) + "\n";
    ++written;
  }
  writeFileWhole(file, text);
  if (file == "-") return kExitOk;
  if (c.json)
    print(
        {{"file", file}, {"key", c.host.keyForDisplay()}, {"values", written}, {"format", "text"}});
  else
    std::cout << "Exported " << plural(written, "value") << " of " << shown(c.host.keyForDisplay())
              << " to " << file << "\n";
  return kExitOk;
}

namespace {

// A registry file by its header, its name, or lines of the registry file's kind: so that
// one with a broken header is refused as one rather than read as text.
bool isRegForm(const std::string& file, const std::string& bytes) {
  if (sysvars::looksLikeRegFile(bytes)) return true;
  if (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0) return true;  // UTF-16
  if (file.size() > 4 && equalsIgnoreCase(file.substr(file.size() - 4), ".reg")) return true;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string row = trim(bytes.substr(at, end - at));
    at = end + 1;
    if (row.empty() || row[0] == '#' || row[0] == ';') continue;
    return row[0] == '[' || row[0] == '"' || row[0] == '@';
  }
  return false;
}

}  // namespace

int importCommand(Context& c, const std::string& file, bool force, bool dryRun) {
  std::vector<ImportProblem> problems;
  std::vector<ImportProblem> locked;    // skipped, not refused
  std::vector<ImportProblem> warnings;  // applied as the registry editor reads them
  std::size_t unreadable = 0;           // of the problems, lines that could not be read
  std::vector<ImportOp> ops;  // in file order; a later entry for a name replaces an earlier
  // What the profile holds, by upper-case name, read when a read-only value needs it.
  std::map<std::wstring, sysvars::RegistryValue> stored;
  bool storedRead = false;
  // Spelling suggestions search every name: only the first few unknown names get them.
  constexpr std::size_t kSpelledUnknownNames = 5;
  struct {
    std::size_t count = 0;
    int firstUnspelled = 0;
  } unknown;
  bool clearKey = false;
  std::string profileKey;
  bool profileKeyKnown = false;
  // A section other than the profile's: refused as a whole when it deletes the key or
  // holds no values, else each of its values. An empty one may be a key above the
  // profile's, as an export of a whole branch writes them: decided once the file is read.
  std::optional<RegSection> foreign;
  bool foreignValues = false;
  std::vector<std::pair<RegSection, std::string>> emptyForeign;  // with its identity + "\\"
  const auto refuseSection = [&](const RegSection& section) {
    problems.push_back({section.line, "[" + shown(clip(section.key)) + "]: not the profile's key"});
  };
  const auto endForeign = [&] {
    if (foreign && !foreign->remove && !foreignValues) {
      bool currentUser = false;
      const std::string identity = keyIdentity(foreign->key, currentUser);
      emptyForeign.emplace_back(*foreign, currentUser ? identity + "\\" : std::string());
    }
    foreign.reset();
  };

  RegReader reader;
  reader.section = [&](const RegSection& section) {
    endForeign();
    bool currentUser = false;
    const std::string identity = keyIdentity(section.key, currentUser);
    // The file's first profile key (a "...\Config" key of the current user) stands for
    // the profile's: a profile exported from one profile imports into any other.
    if (!profileKeyKnown && currentUser && isProfileKey(identity)) {
      profileKey = identity;
      profileKeyKnown = true;
    }
    if (!currentUser || !profileKeyKnown || identity != profileKey) {
      foreign = section;
      foreignValues = false;
      if (section.remove) refuseSection(section);
      return;
    }
    if (section.remove) {
      clearKey = true;
      ops.clear();
    }
  };
  // The profile's variable a line names, or null with the line's problem noted (a
  // locked one is skipped).
  std::size_t otherStores = 0;  // text form: lines of session and drawing variables, skipped
  bool textForm = false;
  const auto profileVariable = [&](int line,
                                   const OdString& spelledName) -> const VariableDescription* {
    const std::string spelled = toUtf8(spelledName);
    const VariableDescription* variable = nullptr;
    std::vector<const VariableDescription*> known = c.variables.find(spelled);
    for (const VariableDescription* v : known)
      if (v->store == Store::kRegistry) variable = v;
    if (variable && !variable->lockedBy.empty()) {
      locked.push_back(
          {line, name(*variable) + ": locked by policy (" + variable->lockedBy + "); skipped"});
      return nullptr;
    }
    if (variable) return variable;
    if (!known.empty() && textForm) {
      // A dump lists every store; the profile takes its own.
      ++otherStores;
    } else if (!known.empty()) {
      problems.push_back({line, valueLabel(spelledName) + ": a " + storeName(known.front()->store) +
                                    " variable; the profile does not keep it"});
    } else if (unknown.count++ < kSpelledUnknownNames) {
      try {
        c.variables.resolve(spelled.empty() ? "@" : spelled);
      } catch (const Failure& f) {
        problems.push_back({line, f.what()});
      }
    } else if (unknown.count == kSpelledUnknownNames + 1) {
      unknown.firstUnspelled = line;
    }
    return nullptr;
  };
  // The range and the read-only rule, as set applies them; true when the value may go in.
  const auto acceptable = [&](int line, const VariableDescription& variable, const OdResBuf& rb) {
    std::string refusal;
    if (rb.restype() == OdResBufCode::kRtInt16 || rb.restype() == OdResBufCode::kRtInt32) {
      const long long whole = rb.getInt32();
      if (variable.hasRange && (whole < variable.minimum || whole > variable.maximum))
        refusal = outOfRange(variable, std::to_string(whole));
      else if (rb.restype() == OdResBufCode::kRtInt16 && (whole < -32768 || whole > 32767))
        refusal = name(variable) + ": " + std::to_string(whole) +
                  " does not fit the 16-bit integer it is set through (-32768..32767)";
    } else if ((rb.restype() == OdResBufCode::kRtDouble ||
                rb.restype() == OdResBufCode::kRtAngle) &&
               variable.hasRange &&
               (rb.getDouble() < variable.minimum || rb.getDouble() > variable.maximum)) {
      refusal = outOfRange(variable, formatNumber(rb.getDouble()));
    }
    if (!refusal.empty()) {
      problems.push_back({line, refusal});
      return false;
    }
    // As set refuses it; the value the profile holds already changes nothing, so that an
    // export of everything imports back.
    try {
      refuseReadOnly(c, variable, force);
    } catch (const Failure& f) {
      if (!storedRead) {
        storedRead = true;
        std::vector<sysvars::RegistryValue> values;
        sysvars::readRegistryKey(c.host.storeKey(), values);
        for (auto& v : values) stored.emplace(OdString(v.name).makeUpper().str(), std::move(v));
      }
      const auto held = stored.find(OdString(variable.name).makeUpper().str());
      OdResBufPtr current = held == stored.end()
                                ? variable.defaultValue
                                : decodeRegistryValue(variable, held->second).value;
      if (current.isNull() || !sameValue(*current, rb)) {
        problems.push_back({line, std::string(f.what()) + "; --force imports it"});
        return false;
      }
    }
    return true;
  };
  // A later entry for a name replaces an earlier one.
  const auto addOp = [&](ImportOp op) {
    const OdString key = op.name;
    ops.erase(std::remove_if(ops.begin(), ops.end(),
                             [&](const ImportOp& o) { return o.name.iCompare(key.c_str()) == 0; }),
              ops.end());
    ops.push_back(std::move(op));
  };
  const auto tooLarge = [&](int line, const std::string& label) {
    problems.push_back({line, label + ": larger than the registry keeps (" +
                                  std::to_string(kLargestRegValue) + " bytes for a value)"});
  };

  reader.value = [&](const RegSection&, RegValueLine& value) {
    if (foreign) {
      foreignValues = true;
      problems.push_back({value.line, valueLabel(value.name) + ": under [" +
                                          shown(clip(foreign->key)) + "], not the profile's key"});
      return;
    }
    ImportOp op;
    op.line = value.line;
    op.name = value.name;
    op.remove = value.remove;
    const std::string label = valueLabel(value.name);
    if (!value.remove) {
      const VariableDescription* variable = profileVariable(value.line, value.name);
      if (!variable) return;
      if (value.tooLarge) return tooLarge(value.line, label);
      // Lent to the decoder and taken back: a value may be most of the file.
      sysvars::RegistryValue lent{value.name, value.type, std::move(value.data)};
      const Decoded decoded = decodeRegistryValue(*variable, lent);
      value.data = std::move(lent.data);
      if (decoded.value.isNull()) {
        problems.push_back({value.line, decoded.problem});
        return;
      }
      const OdResBuf& rb = *decoded.value;
      if (!acceptable(value.line, *variable, rb)) return;
      op.variable = variable;
      op.name = variable->name;
      op.value = decoded.value;
      op.type = value.type;
      op.data = rb.restype() == OdResBufCode::kRtString ? storedText(rb.getString())
                                                        : std::move(value.data);
      if (op.data.size() > kLargestRegValue) return tooLarge(value.line, label);  // as UTF-16
    }
    addOp(std::move(op));
  };
  reader.unreadable = [&](int line, const std::string& what) {
    problems.push_back({line, what});
    ++unreadable;
  };
  reader.warning = [&](int line, const std::string& what) { warnings.push_back({line, what}); };
  {
    // The file's bytes go as soon as its values are read.
    const std::string bytes = readFile(file);
    if (isRegForm(file, bytes)) {
      readRegFile(bytes, file, reader);
    } else {
      // The text form: NAME value lines, values as set takes them.
      textForm = true;
      const auto settings = sysvars::readTextSettings(
          bytes, false,
          [&](int line, const std::string& what) { reader.unreadable(line, shown(what)); });
      for (const sysvars::TextSetting& setting : settings) {
        ImportOp op;
        op.line = setting.line;
        op.name = fromUtf8(setting.name);
        const VariableDescription* variable = profileVariable(op.line, op.name);
        if (!variable) continue;
        std::string text = setting.value;
        if (text[0] == '"' && !unquoted(setting.value, text)) {
          problems.push_back({op.line, name(*variable) + ": " + shown(clip(setting.value)) +
                                           " is not one quoted text"});
          continue;
        }
        try {
          op.value = parseValue(*variable, variable->resultType, text, nullptr);
        } catch (const Failure& f) {
          problems.push_back({op.line, f.what()});
          continue;
        }
        if (!acceptable(op.line, *variable, *op.value)) continue;
        op.variable = variable;
        op.name = variable->name;
        op.checkBytes = false;  // the store chooses its bytes; a write reads back its value
        addOp(std::move(op));
      }
    }
  }
  endForeign();
  if (unknown.count > kSpelledUnknownNames)
    problems.push_back({unknown.firstUnspelled,
                        "and " + plural(unknown.count - kSpelledUnknownNames, "more unknown name") +
                            " from here on (\"sysvars list\" shows every name)"});
  // A key above the profile's only makes way for it.
  for (const auto& [section, identity] : emptyForeign)
    if (identity.empty() || !profileKeyKnown ||
        profileKey.compare(0, identity.size(), identity) != 0)
      refuseSection(section);
  std::stable_sort(problems.begin(), problems.end(),
                   [](const ImportProblem& a, const ImportProblem& b) { return a.line < b.line; });

  if (!c.json) {
    for (const ImportProblem& p : locked)
      std::cerr << file << ":" << p.line << ": " << p.text << "\n";
    for (const ImportProblem& p : warnings)
      std::cerr << file << ":" << p.line << ": warning: " << p.text << "\n";
    if (otherStores)
      std::cerr << file << ": " << plural(otherStores, "value")
                << " of session or drawing variables skipped; the profile keeps registry "
                   "variables\n";
  }
  for (const ImportProblem& p : problems) reportProblem(c, file, p);
  std::size_t sets = 0, deletions = 0;
  for (const ImportOp& op : ops) (op.remove ? deletions : sets)++;
  const auto report = [&](bool applied) {
    const json list = problemsJson(problems);
    json skipped = json::array();
    for (const ImportProblem& p : locked) skipped.push_back({{"line", p.line}, {"locked", p.text}});
    json warned = json::array();
    for (const ImportProblem& p : warnings)
      warned.push_back({{"line", p.line}, {"warning", p.text}});
    print({{"file", file},
           {"key", c.host.keyForDisplay()},
           {"applied", applied},
           {"values", sets},
           {"deleted", deletions},
           {"clearedKey", clearKey},
           {"problems", list},
           {"locked", skipped},
           {"warnings", warned},
           {"otherStoresSkipped", otherStores}});
  };

  if (dryRun || (!problems.empty() && !force)) {
    if (c.json) {
      report(false);
    } else if (dryRun) {
      std::cout << "Would import " << plural(sets, "value")
                << (clearKey ? " after deleting the key" : "")
                << (deletions ? " and delete " + std::to_string(deletions) : "") << " into "
                << shown(c.host.keyForDisplay()) << "; nothing applied\n";
    }
    if (problems.empty()) return kExitOk;
    if (!dryRun || c.json) {
      const std::size_t refused =
          problems.size() - unreadable +
          (unknown.count > kSpelledUnknownNames ? unknown.count - kSpelledUnknownNames - 1 : 0);
      const std::string line =
          file + ": " + (refused ? plural(refused, "value") + " refused" : std::string()) +
          (refused && unreadable ? ", " : "") +
          (unreadable ? plural(unreadable, "line") + " unreadable" : std::string()) +
          "; nothing imported";
      if (c.json)
        std::cerr << jsonText(
                         {{"error", line}, {"file", file}, {"problems", problemsJson(problems)}})
                  << "\n";
      else
        std::cerr << line << "\n";
    }
    return kExitRefused;
  }

  const OdString key = c.host.storeKey();
  sysvars::HistoryCause cause(sysvars::ChangeCause::kImport);
  AllOrNothing transaction(c, file, "nothing imported");
  // Unloaded slots make every setter write, even a value equal to the one cached.
  c.host.forgetCachedRegistryValues();
  std::vector<sysvars::RegistryValue> current;
  // [-key] deletes the key with everything below it, as the registry editor does; what
  // the file sets after it makes the key again. Its values go one by one first, so that
  // the change history records each.
  if (clearKey) {
    if (!sysvars::readRegistryKey(key, current))
      transaction.abandon(kExitNotSaved, file + ": cannot read the profile; nothing imported");
    for (const auto& v : current)
      if (!sysvars::deleteRegistryValue(key, v.name))
        transaction.abandon(kExitNotSaved, file + ": cannot clear the profile; nothing imported");
    if (!sysvars::deleteRegistryKey(key))
      transaction.abandon(kExitNotSaved,
                          file + ": cannot delete the profile's key; nothing imported");
  }
  for (ImportOp& op : ops) {
    if (op.remove) {
      if (!sysvars::deleteRegistryValue(key, op.name))
        transaction.abandon(kExitNotSaved, file + ":" + std::to_string(op.line) + ": " +
                                               toUtf8(op.name) +
                                               ": cannot delete; nothing imported");
      continue;
    }
    try {
      c.variables.write(*op.variable, *op.value);
    } catch (const Failure& f) {
      problems.push_back({op.line, f.what()});
      reportProblem(c, file, problems.back());
      if (!force)
        transaction.abandon(kExitRefused, c.json ? file + ":" + std::to_string(op.line) + ": " +
                                                       f.what() + "; nothing imported"
                                                 : file + ": nothing imported");
      op.variable = nullptr;  // left as it was
      --sets;
    }
  }
  transaction.requireSaved();
  // What landed must be the file's bytes.
  if (!sysvars::readRegistryKey(key, current))
    transaction.abandon(kExitNotSaved, file + ": cannot read the profile back; nothing imported");
  for (const ImportOp& op : ops) {
    if (op.remove || !op.variable || !op.checkBytes) continue;
    const auto stored = std::find_if(current.begin(), current.end(), [&](const auto& v) {
      return v.name.iCompare(op.name.c_str()) == 0;
    });
    if (stored == current.end() || stored->type != op.type || stored->data != op.data)
      transaction.abandon(kExitNotSaved,
                          file + ":" + std::to_string(op.line) + ": " + toUtf8(op.name) +
                              ": the profile did not take the value as given; nothing imported");
  }
  transaction.commit();

  if (c.json) {
    report(true);
  } else {
    std::cout << "Imported " << plural(sets, "value") << (clearKey ? " after deleting the key" : "")
              << (deletions ? " and deleted " + std::to_string(deletions) : "") << " into "
              << shown(c.host.keyForDisplay()) << "\n";
  }
  return problems.empty() ? kExitOk : kExitPartial;
}

namespace {

bool isDxfName(const std::string& file) {
  return file.size() > 4 && equalsIgnoreCase(file.substr(file.size() - 4), ".dxf");
}

std::unique_ptr<DxfDrawing> openDrawing(const std::string& file) {
  try {
    return DxfDrawing::open(file);
  } catch (const OdError& e) {
    throw Failure(kExitNotSaved, toUtf8(e.description()));
  }
}

// The drawing variables of two DXF files that differ, as the profile diff shows values.
int diffDrawings(Context& c, const std::string& first, const std::string& second) {
  const std::unique_ptr<DxfDrawing> a = openDrawing(first), b = openDrawing(second);
  json added = json::array(), removed = json::array(), changed = json::array();
  std::size_t count = 0;
  const DxfVariable* places = dxfVariables(count);
  std::vector<const DxfVariable*> sorted;
  for (std::size_t i = 0; i < count; ++i)
    if (places[i].home != DxfHome::kFile) sorted.push_back(&places[i]);  // names differ anyway
  std::sort(sorted.begin(), sorted.end(), [](const DxfVariable* x, const DxfVariable* y) {
    return std::wstring(x->name) < std::wstring(y->name);
  });
  for (const DxfVariable* place : sorted) {
    const std::string label = toUtf8(OdString(place->name));
    const VariableDescription* v = nullptr;
    for (const VariableDescription* d : c.variables.find(label))
      if (d->store == Store::kDrawing) v = d;
    const OdResBufPtr x = a->holds(*place) ? a->get(*place) : OdResBufPtr();
    const OdResBufPtr y = b->holds(*place) ? b->get(*place) : OdResBufPtr();
    if (x.isNull() && y.isNull()) continue;
    if (x && y) {
      if (sameValue(*x, *y)) continue;
      changed.push_back(
          {{"name", label}, {"from", jsonValue(x.get())}, {"to", jsonValue(y.get())}});
      if (!c.json)
        std::cout << "~ " << label << " " << listingText(*x, v) << " -> " << listingText(*y, v)
                  << "\n";
      continue;
    }
    const OdResBufPtr& held = x ? x : y;
    (x ? removed : added).push_back({{"name", label}, {"value", jsonValue(held.get())}});
    if (!c.json) std::cout << (x ? "- " : "+ ") << label << " " << listingText(*held, v) << "\n";
  }
  const bool same = added.empty() && removed.empty() && changed.empty();
  if (c.json)
    print({{"first", first},
           {"second", second},
           {"same", same},
           {"added", added},
           {"removed", removed},
           {"changed", changed}});
  return same ? kExitOk : kExitRefused;
}

}  // namespace

namespace {

// One side of a diff for one name: the value stored, if any, and the value it stands for
// (null where no variable reads it, or where nothing is stored and there is no default).
struct DiffSide {
  const sysvars::RegistryValue* stored = nullptr;
  OdResBufPtr value;
  bool unknown = false;  // not stored, and the host supplies it at run time: nothing to compare
  bool present() const { return stored || value; }
};

// What a profile's value is in effect: what it stores, else the default, else for the
// values the host states at every start the value this start stated.
DiffSide diffSide(Context& c, const std::map<std::wstring, sysvars::RegistryValue>& values,
                  const std::wstring& folded, const VariableDescription* v, bool effective) {
  DiffSide side;
  const auto it = values.find(folded);
  if (it != values.end()) {
    side.stored = &it->second;
    if (v) side.value = decodeRegistryValue(*v, it->second).value;
  } else if (effective && v && v->setByHost) {
    try {
      side.value = c.variables.read(*v);
    } catch (const Failure&) {
    }
  } else if (effective && v) {
    side.value = v->defaultValue;
    side.unknown = side.value.isNull();
  }
  return side;
}

std::string diffText(const DiffSide& side, const VariableDescription* v) {
  return side.value ? clip(listingText(*side.value, v), 200)
                    : shown(clip(regValueText(*side.stored), 200));
}

json diffJson(const DiffSide& side) {
  return side.value ? jsonValue(side.value.get()) : json{{"raw", regValueText(*side.stored)}};
}

}  // namespace

int diffCommand(Context& c, const std::string& first, const std::string& second, bool stored) {
  if (isDxfName(first) || isDxfName(second)) {
    if (!isDxfName(first) || !isDxfName(second))
      refuse("diff: compares two DXF drawings, or profiles and .reg files; not one of each");
    return diffDrawings(c, first, second);
  }
  const std::string left = first.empty() ? c.host.keyForDisplay() : first;
  const auto a = profileValues(first.empty() ? toUtf8(c.host.profile()) : first);
  const auto b = profileValues(second);
  const auto fold = [](const OdString& name) {
    OdString folded = name;
    return folded.makeUpper().str();
  };
  // Compared in effect, every registry variable has a value on each side.
  std::map<std::wstring, const VariableDescription*> variables;
  for (const VariableDescription& v : c.variables.all())
    if (v.store == Store::kRegistry) variables.emplace(fold(v.name), &v);
  std::set<std::wstring> names;
  for (const auto& e : a) names.insert(e.first);
  for (const auto& e : b) names.insert(e.first);
  if (!stored)
    for (const auto& e : variables) names.insert(e.first);
  json added = json::array(), removed = json::array(), changed = json::array();
  for (const std::wstring& n : names) {
    const auto known = variables.find(n);
    const VariableDescription* v = known == variables.end() ? nullptr : known->second;
    const DiffSide x = diffSide(c, a, n, v, !stored), y = diffSide(c, b, n, v, !stored);
    if ((!x.present() && !y.present()) || x.unknown || y.unknown) continue;
    // The host's version, which an export leaves out, is no difference between seats.
    if (v && v->setByHost && (!x.stored || !y.stored)) continue;
    const std::string label = v ? name(*v) : toUtf8((x.stored ? x.stored : y.stored)->name);
    if (x.present() && y.present()) {
      const bool sameBytes = x.stored && y.stored && x.stored->type == y.stored->type &&
                             x.stored->data == y.stored->data;
      if (sameBytes || (x.value && y.value && sameValue(*x.value, *y.value))) continue;
      changed.push_back({{"name", label}, {"from", diffJson(x)}, {"to", diffJson(y)}});
      if (!c.json)
        std::cout << "~ " << shown(label) << " " << diffText(x, v) << " -> " << diffText(y, v)
                  << "\n";
    } else {
      const DiffSide& held = x.present() ? x : y;
      (x.present() ? removed : added).push_back({{"name", label}, {"value", diffJson(held)}});
      if (!c.json)
        std::cout << (x.present() ? "- " : "+ ") << shown(label) << " " << diffText(held, v)
                  << "\n";
    }
  }
  const bool same = added.empty() && removed.empty() && changed.empty();
  if (c.json)
    print({{"first", left},
           {"second", second},
           {"same", same},
           {"added", added},
           {"removed", removed},
           {"changed", changed}});
  return same ? kExitOk : kExitRefused;  // as diff: 0 the same, 1 different
}

int profilesCommand(Context& c) {
  // A fresh view of the hive as committed: the version values the start wrote into the
  // profile in use are no part of it until a command that writes commits them.
  c.host.endReadView();
  c.host.beginReadView();
  const std::string root = kProfilesKey;
  std::vector<OdString> names;
  if (!sysvars::readRegistrySubkeys(fromUtf8(root), names))
    throw Failure(kExitNotSaved, "profiles: cannot read the hive " + c.host.hive().path);
  const std::string current = toUtf8(c.host.profile());
  json out = json::array();
  std::vector<std::pair<std::string, std::size_t>> found;
  for (const OdString& name : names) {
    const std::string key = root + "\\" + toUtf8(name);
    std::vector<sysvars::RegistryValue> values;
    bool exists = false;
    if (!readProfile(key, exists, values))
      throw Failure(kExitNotSaved, "profiles: cannot read " + key);
    if (!exists) continue;
    const bool inUse = equalsIgnoreCase(key, current);
    out.push_back({{"profile", key}, {"values", values.size()}, {"current", inUse}});
    found.emplace_back(shown(key) + (inUse ? " (in use)" : ""), values.size());
  }
  if (c.json) {
    print(out);
    return kExitOk;
  }
  std::size_t width = 0;
  for (const auto& f : found) width = std::max(width, f.first.size());
  for (const auto& f : found)
    std::cout << f.first << std::string(width - f.first.size() + 2, ' ')
              << plural(f.second, "value") << "\n";
  if (found.empty()) std::cout << "No profiles below HKEY_CURRENT_USER\\" << root << "\n";
  return kExitOk;
}

int profileCommand(Context& c, const std::string& action, const std::string& source,
                   const std::string& target, bool force) {
  sysvars::HistoryCause cause(sysvars::ChangeCause::kProfile);
  // What the start wrote into the profile in use is no part of the hive this works on.
  c.host.endReadView();
  const OdString from = configKey(source);
  std::vector<sysvars::RegistryValue> values, existing;
  const auto read = [&](const OdString& key, std::vector<sysvars::RegistryValue>& out,
                        const std::string& what) {
    if (!sysvars::readRegistryKey(key, out))
      throw Failure(kExitNotSaved,
                    what + ": cannot read the profile from the hive " + c.host.hive().path);
  };
  sysvars::HiveTransaction transaction;  // the whole change, or nothing of it
  bool exists = false;
  if (!readProfile(profileKey(source), exists, values))
    throw Failure(kExitNotSaved,
                  source + ": cannot read the profile from the hive " + c.host.hive().path);
  if (!exists && !isDefaultProfile(source))
    throw Failure(kExitUsage, noProfileText(profileKey(source)));
  if (action == "delete" && !force &&
      equalsIgnoreCase(profileKey(source), toUtf8(c.host.profile())))
    refuse(source + ": the profile in use; --force deletes it anyway");
  if (values.empty()) refuse(source + ": no such profile (it holds no values)");
  std::size_t deleted = 0;
  if (action != "delete") {
    if (equalsIgnoreCase(profileKey(source), profileKey(target)))
      refuse(target + ": the same profile as " + source);
    const OdString to = configKey(target);
    read(to, existing, target);
    if (!existing.empty() && !force)
      refuse(target + ": the profile exists (" + plural(existing.size(), "value") +
             "); --force replaces it");
    for (const sysvars::RegistryValue& v : existing)
      if (!sysvars::deleteRegistryValue(to, v.name))
        throw Failure(kExitNotSaved, target + ": cannot clear the profile; nothing changed");
    for (const sysvars::RegistryValue& v : values)
      if (!sysvars::writeRegistryValue(to, v))
        throw Failure(kExitNotSaved,
                      target + ": cannot write " + shown(toUtf8(v.name)) + "; nothing changed");
  }
  if (action != "copy") {
    for (const sysvars::RegistryValue& v : values)
      if (!sysvars::deleteRegistryValue(from, v.name))
        throw Failure(kExitNotSaved,
                      source + ": cannot delete " + shown(toUtf8(v.name)) + "; nothing changed");
    deleted = values.size();
    // The emptied keys go too (the Config key, then the profile's), but a key that still
    // holds anything this command did not move stays with it.
    for (const OdString& key : {from, fromUtf8(profileKey(source))}) {
      std::vector<OdString> below;
      std::vector<sysvars::RegistryValue> own;
      if (!sysvars::readRegistrySubkeys(key, below) || !sysvars::readRegistryKey(key, own) ||
          (below.empty() && own.empty() && !sysvars::deleteRegistryKey(key)))
        throw Failure(kExitNotSaved, source + ": cannot remove the key; nothing changed");
    }
  }
  if (transaction.active() && !transaction.commit())
    throw Failure(kExitNotSaved, source + ": the hive refused the commit; nothing changed");
  // The store caches the profile in use; it must see what changed under it.
  c.host.forgetCachedRegistryValues();
  if (c.json) {
    print({{"action", action},
           {"profile", source},
           {"to", action == "delete" ? json(nullptr) : json(target)},
           {"values", values.size()},
           {"replaced", existing.size()}});
  } else if (action == "delete") {
    std::cout << "Deleted " << plural(deleted, "value") << " of " << source << "\n";
  } else {
    std::cout << (action == "copy" ? "Copied " : "Renamed ") << source << " to " << target << " ("
              << plural(values.size(), "value")
              << (existing.empty() ? "" : ", replacing " + std::to_string(existing.size()))
              << ")\n";
  }
  return kExitOk;
}

int monitorCommand(Context& c, const std::vector<std::string>& names, long count) {
  std::set<std::wstring> wanted;  // folded; empty: every value
  if (!names.empty())
    for (const std::string& n : selectNames(c, names, Store::kRegistry))
      wanted.insert(fromUtf8(upper(n)).str());
  // Watching holds no transaction open: other processes' writes must land and be seen.
  c.host.endReadView();
  const sysvars::HiveStatus hive = c.host.hive();
  if (!hive.open) throw Failure(kExitNotSaved, "monitor: the hive " + hive.path + " is not open");

  ChangeFeed feed(c.host.storeKey());
  OdUInt64 stamp = sysvars::hiveChangeStamp();
  gStop = 0;
  std::signal(SIGINT, stopMonitor);
  std::signal(SIGTERM, stopMonitor);
  if (c.json)  // with --json both streams carry JSON alone
    std::cerr << jsonText({{"watching", c.host.keyForDisplay()}, {"hive", hive.path}}) << "\n";
  else
    std::cerr << "Watching " << shown(c.host.keyForDisplay()) << " in " << shown(hive.path)
              << "; Ctrl-C stops.\n";
  std::cerr.flush();

  long printed = 0;
  while (!gStop && std::cout && (count <= 0 || printed < count)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const OdUInt64 now = sysvars::hiveChangeStamp();
    if (now == stamp) continue;
    stamp = now;
    for (const ChangeFeed::Change& change : feed.next()) {
      if (count > 0 && printed >= count) break;
      OdString folded = change.name;
      if (!wanted.empty() && !wanted.count(folded.makeUpper().str())) continue;
      const VariableDescription* variable = nullptr;
      for (const VariableDescription* d : c.variables.find(toUtf8(change.name)))
        if (d->store == Store::kRegistry) variable = d;
      const std::string label = variable ? name(*variable) : toUtf8(change.name);
      const sysvars::HistoryValue& v = change.value;
      OdResBufPtr value;
      std::string raw;
      if (v.omitted) {
        raw = omittedText(v);
      } else if (v.present) {
        const sysvars::RegistryValue stored{change.name, v.type, v.data};
        if (variable) value = decodeRegistryValue(*variable, stored).value;
        // A value no variable reads is shown as the registry editor writes it.
        if (value.isNull()) raw = regValueText(stored);
      }
      const sysvars::HistoryEntry* writer = change.by ? &*change.by : nullptr;
      if (c.json) {
        json event = {{"name", label},
                      {"store", "registry"},
                      {"resultType", value ? json(value->restype()) : json(nullptr)},
                      {"value", jsonValue(value.get())}};
        if (!v.present) event["deleted"] = true;
        if (!raw.empty()) event["raw"] = raw;
        if (writer) {
          event["writer"] = writer->writer;
          event["pid"] = writer->pid;
          event["cause"] = sysvars::changeCauseName(writer->cause);
        }
        std::cout << jsonText(event) << "\n";
      } else {
        std::cout << shown(label) << " "
                  << (!v.present ? "(deleted)"
                      : value    ? listingText(*value, variable)
                                 : shown(raw))
                  << (writer ? "  by " + writerText(*writer) : std::string()) << "\n";
      }
      if (!std::cout.flush()) break;  // nobody reads any more; main says so
      ++printed;
    }
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return kExitOk;
}

namespace {

// One value of a drawing standard.
struct StandardValue {
  const VariableDescription* variable;
  const DxfVariable* place;
  OdResBufPtr value;
};

// Reads a drawing standard: "NAME value" lines, # comments and blank lines. Every line is
// checked before any drawing is touched; the problems are said by line, and refused.
std::vector<StandardValue> readStandard(Context& c, const std::string& file) {
  const std::string text = readFile(file);
  DegreesForStandards degrees;
  std::vector<StandardValue> out;
  std::vector<ImportProblem> problems;
  const auto settings =
      sysvars::readTextSettings(text, false, [&](int line, const std::string& what) {
        problems.push_back({line, shown(what)});
      });
  for (const sysvars::TextSetting& setting : settings) {
    const int line = setting.line;
    const std::string& word = setting.name;
    std::string value = setting.value;
    try {
      const VariableDescription& v = c.variables.resolve(word, Store::kDrawing);
      const DxfVariable* place = dxfVariable(v.name);
      if (!place || place->home == DxfHome::kFile ||
          (c.variables.typeRecord(v).flags & kSysvarReadOnly))
        refuse(name(v) + ": a DXF drawing does not let it be set");
      std::string text;
      if (value[0] == '"' && !unquoted(value, text))
        refuse(name(v) + ": " + shown(clip(value)) + " is not one quoted text");
      if (value[0] == '"') value = text;
      const int produced = place->resultType == OdResBufCode::kDxfObjectId ? OdResBufCode::kRtString
                                                                           : place->resultType;
      OdResBufPtr parsed = c.variables.parseDrawingValue(v, produced, value);
      out.erase(std::remove_if(out.begin(), out.end(),
                               [&](const StandardValue& s) { return s.place == place; }),
                out.end());  // a later line for the name replaces an earlier one
      out.push_back({&v, place, parsed});
    } catch (const Failure& f) {
      problems.push_back({line, f.what()});
    }
  }
  for (const ImportProblem& p : problems) reportProblem(c, file, p);
  if (!problems.empty()) {
    Failure f(kExitRefused, file + ": not a drawing standard (" +
                                plural(problems.size(), "problem") + "); no drawing checked");
    throw f.with("file", file).with("problems", problemsJson(problems));
  }
  return out;
}

struct Difference {
  const StandardValue* standard;
  OdResBufPtr found;  // null: the drawing does not hold the variable
  bool settable;      // false: the drawing's version has no place for it
};

struct DrawingCheck {
  std::string file, version, error;
  std::vector<Difference> differences;
  bool fixed = false;
};

// Compares one drawing with the standard and, with fix, sets what differs in one write.
// Runs on a worker thread: it touches only its own drawing.
DrawingCheck checkDrawing(const std::string& file, const std::vector<StandardValue>& standard,
                          bool fix) {
  DrawingCheck r;
  r.file = file;
  bool saving = false;
  try {
    const std::unique_ptr<DxfDrawing> drawing = DxfDrawing::open(file);
    r.version = drawing->version();
    for (const StandardValue& s : standard) {
      if (!drawing->holds(*s.place)) {
        // Missing from a version that keeps it: a set adds it. An older version cannot.
        const bool keeps = r.version >= s.place->since;
        r.differences.push_back({&s, OdResBufPtr(), keeps});
        if (fix && keeps) drawing->set(*s.place, *s.value);
        continue;
      }
      OdResBufPtr found = drawing->get(*s.place);
      if (sameValue(*found, *s.value)) continue;
      r.differences.push_back({&s, found, true});
      if (fix) drawing->set(*s.place, *s.value);
    }
    if (fix && drawing->modified()) {
      saving = true;
      drawing->save();
      r.fixed = true;
    }
  } catch (const OdError& e) {
    // A failed save says itself that nothing was written.
    r.error = toUtf8(e.description()) + (fix && !saving ? "; not written" : "");
  }
  return r;
}

// The *.dxf files (in any case) below a folder, sorted; any other path as given.
void collectDrawings(const std::string& path, std::vector<std::string>& files,
                     std::vector<DrawingCheck>& unreadable) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) {
    files.push_back(path);
    return;
  }
  std::vector<std::string> found;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (equalsIgnoreCase(ext, ".dxf") && it->is_regular_file(ec))
      found.push_back(it->path().string());
  }
  if (ec) {
    DrawingCheck r;
    r.file = path;
    r.error = path + ": cannot read the folder: " + ec.message();
    unreadable.push_back(r);
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

}  // namespace

int checkDrawingsCommand(Context& c, const std::string& standardFile,
                         const std::vector<std::string>& paths, bool fix, unsigned jobs) {
  const std::vector<StandardValue> standard = readStandard(c, standardFile);
  std::vector<std::string> files;
  std::vector<DrawingCheck> results;
  for (const std::string& p : paths) collectDrawings(p, files, results);
  // A drawing named twice (itself and its folder) is checked, and written, once.
  std::set<fs::path> seen;
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const std::string& f) {
                               std::error_code ec;
                               const fs::path real = fs::weakly_canonical(f, ec);
                               return !ec && !seen.insert(real).second;
                             }),
              files.end());
  const std::size_t firstFile = results.size();
  results.resize(firstFile + files.size());

  // Workers take the next file; a bar at a terminal says how far they are.
  const bool bar = isatty(2) != 0;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex progress;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      results[firstFile + i] = checkDrawing(files[i], standard, fix);
      if (!bar) continue;
      std::lock_guard<std::mutex> lock(progress);
      const std::size_t width = 30, filled = ++done * width / files.size();
      std::cerr << "\r[" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
                << done << "/" << files.size() << std::flush;
    }
  };
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
  std::vector<std::thread> workers;
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
  if (bar && !files.empty()) std::cerr << "\r\033[K" << std::flush;

  std::size_t differ = 0, failed = 0, fixed = 0, stuck = 0;
  json drawings = json::array();
  for (const DrawingCheck& r : results) {
    if (!r.error.empty()) {
      ++failed;
      if (c.json)
        drawings.push_back({{"file", r.file}, {"error", r.error}});
      else
        std::cerr << r.error << "\n";
      continue;
    }
    if (!r.differences.empty()) ++differ;
    if (r.fixed) ++fixed;
    bool unsettable = false;
    json differences = json::array();
    for (const Difference& d : r.differences) {
      const std::string label = name(*d.standard->variable);
      unsettable = unsettable || !d.settable;
      differences.push_back({{"name", label},
                             {"drawing", d.found ? jsonValue(d.found.get()) : json(nullptr)},
                             {"standard", jsonValue(d.standard->value.get())},
                             {"settable", d.settable}});
      if (c.json) continue;
      if (differences.size() == 1) std::cout << r.file << (r.fixed ? " (fixed)" : "") << "\n";
      std::cout << "  ~ " << label << " "
                << (d.found      ? listingText(*d.found, d.standard->variable)
                    : d.settable ? "(not in the file)"
                                 : "(not kept in version " + r.version + ")")
                << " -> " << listingText(*d.standard->value, d.standard->variable) << "\n";
    }
    if (unsettable) ++stuck;
    if (c.json)
      drawings.push_back({{"file", r.file},
                          {"version", r.version},
                          {"same", r.differences.empty()},
                          {"fixed", r.fixed},
                          {"differences", differences}});
  }
  if (c.json)
    print({{"standard", standardFile},
           {"checked", results.size()},
           {"differ", differ},
           {"fixed", fixed},
           {"unsettable", stuck},
           {"failed", failed},
           {"drawings", drawings}});
  else
    std::cout << "Checked " << plural(results.size(), "drawing") << " against " << standardFile
              << ": " << differ << " differ"
              << (fix ? ", " + std::to_string(fixed) + " fixed" : std::string())
              << (stuck ? ", " + std::to_string(stuck) + " with values their version cannot keep"
                        : std::string())
              << (failed ? ", " + std::to_string(failed) + " could not be read or written" : "")
              << "\n";
  if (failed) return kExitNotSaved;
  // Fixed drawings match now; one whose version cannot keep a value never will.
  return (differ && !fix) || stuck ? kExitRefused : kExitOk;
}

}  // namespace tool

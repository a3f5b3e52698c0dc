#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "Failure.h"
#include "PolicyCommand.h"
#include "RegFile.h"
#include "Text.h"
#include "Values.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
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

void print(const json& value) {
  std::cout << value.dump(2) << "\n";
}

std::string name(const VariableDescription& v) {
  return toUtf8(v.name);
}

// Strings quoted, so that a listing keeps one variable per line and shows empty text.
std::string listingText(const OdResBuf& value) {
  return value.restype() == OdResBufCode::kRtString ? quoted(formatValue(value))
                                                    : formatValue(value);
}

json valueJson(const VariableDescription& v, const OdResBuf* value) {
  return {{"name", name(v)},
          {"store", storeName(v.store)},
          {"resultType", value ? json(value->restype()) : json(nullptr)},
          {"value", jsonValue(value)}};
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
              {"resultType", drawing ? json(nullptr) : json(v.resultType)},
              {"accepts", v.accepts},
              {"default", jsonValue(v.defaultValue.get())},
              {"min", boundJson(v, v.minimum)},
              {"max", boundJson(v, v.maximum)},
              {"typeDict", typeDict}};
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
  const auto row = [](const std::string& label, const std::string& text) {
    std::cout << "  " << label << std::string(13 - label.size(), ' ') << text << "\n";
  };
  std::string store = storeName(v.store);
  if (v.store == Store::kRegistry) store += ", profile key " + c.host.keyForDisplay();
  if (v.store == Store::kSession) store += ", " + scopeName(v.scope) + " scope";
  if (v.store == Store::kDrawing) store += ", kept by the drawing itself";
  row("store", store);
  if (v.store != Store::kDrawing) {
    row("family", toUtf8(v.family));
    row("result type", std::to_string(v.resultType) + " (" + typeName(v.resultType) + ")");
    row("accepts", codesText(v.accepts));
    row("default", v.defaultValue.isNull() ? "computed or supplied by the host at run time"
                                           : listingText(*v.defaultValue));
    row("range", rangeText(v));
    if (!policyText(v).empty()) row("policy", policyText(v));
  }
  if (t.present) {
    row("type record", std::to_string(t.resultType) + " (" + typeName(t.resultType) + "), range " +
                           typeRangeText(t) + ", flags " + std::to_string(t.flags) + " (" +
                           flagNames(t.flags) + "), mark " + (t.mark ? "true" : "false"));
  } else {
    row("type record", "none");
  }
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
void requireSaved(unsigned long before, const std::string& subject) {
  if (failedWrites() != before) throw Failure(kExitNotSaved, notSaved(subject));
}

std::string readFile(const std::string& path) {
  if (path == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);  // the bytes as they are, CRs included
#endif
    std::string data((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return data;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw Failure(kExitNotSaved, path + ": cannot read: no such file");
  if (!fs::is_regular_file(status))
    throw Failure(kExitNotSaved, path + ": cannot read: not a regular file");
  if (fs::file_size(path, ec) > kLargestImport)
    refuse(path + ": larger than 64 MiB; not a profile export");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(kExitNotSaved, path + ": cannot read: permission denied");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes beside the target and renames over it, so the file is whole or untouched.
void writeFileWhole(const std::string& path, const std::string& data) {
  if (path == "-") {
#if defined(_WIN32)
    std::cout.flush();
    _setmode(_fileno(stdout), _O_BINARY);  // UTF-16 must not gain a CR before each 0x0A
#endif
    std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
    std::cout.flush();
    return;
  }
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw Failure(kExitNotSaved, path + ": is a folder");
  const fs::path target(path);
  const fs::path temp = target.parent_path() / (target.filename().string() + ".tmp-" +
                                                std::to_string(static_cast<long>(getpid())));
#if defined(_WIN32)
  std::FILE* f = std::fopen(temp.string().c_str(), "wb");
#else
  std::FILE* f = std::fopen(temp.string().c_str(), "wbx");  // never through an existing file
#endif
  if (!f) throw Failure(kExitNotSaved, path + ": cannot write: " + std::strerror(errno));
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    fs::remove(temp, ec);
    throw Failure(kExitNotSaved, path + ": cannot write: the disk refused the data");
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
void resetRegistry(Context& c, const std::vector<const VariableDescription*>& targets) {
  const unsigned long before = failedWrites();
  sysvars::HiveTransaction transaction;  // one commit for many values, and all or nothing
  std::string problem;
  {
    ResetReader reader(c.variables, targets);
    IOrkaRegVarPoll::ReInitializePoll(c.host.profile(), true, true);
    problem = reader.problem();
  }
  const std::string subject = targets.size() == 1 ? name(*targets.front()) : "reset";
  if (!problem.empty()) {
    c.host.forgetCachedRegistryValues();
    refuse(problem);
  }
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
    c.host.forgetCachedRegistryValues();
    requireSaved(before, subject);
    const sysvars::HiveStatus s = c.host.hive();
    throw Failure(kExitNotSaved, subject + ": not saved: the hive " + s.path +
                                     " did not take the defaults" +
                                     (s.lastError.empty() ? "" : " (" + s.lastError + ")"));
  }
  if (failedWrites() != before || (transaction.active() && !transaction.commit())) {
    c.host.forgetCachedRegistryValues();
    requireSaved(before, subject);
    throw Failure(kExitNotSaved, subject + ": not saved: the hive refused the commit");
  }
}

struct ImportProblem {
  int line;
  std::string text;
};

// Locked variables keep the administrator's value: they are taken out of the targets and
// named on stderr.
std::vector<const VariableDescription*> skipLocked(std::vector<const VariableDescription*>& targets,
                                                   const char* what) {
  std::vector<const VariableDescription*> locked;
  const auto isLocked = [](const VariableDescription* v) { return !v->lockedBy.empty(); };
  std::copy_if(targets.begin(), targets.end(), std::back_inserter(locked), isLocked);
  targets.erase(std::remove_if(targets.begin(), targets.end(), isLocked), targets.end());
  if (targets.size() + locked.size() > 1)
    for (const VariableDescription* v : locked)
      std::cerr << name(*v) << ": locked by policy (" << v->lockedBy << "); " << what << "\n";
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

// A value's name as the file spells it; "@" for the key's default value.
std::string valueLabel(const OdString& name) {
  return name.isEmpty() ? "@" : toUtf8(name);
}

struct ImportOp {
  int line = 0;
  OdString name;
  bool remove = false;
  const VariableDescription* variable = nullptr;
  OdResBufPtr value;
  unsigned type = 0;
  std::vector<unsigned char> data;  // the bytes the store will write
};

std::vector<unsigned char> storedText(const OdString& text) {
  std::vector<unsigned char> data = bytesFromUtf16(toUtf16(text.str()));
  data.push_back(0);
  data.push_back(0);
  return data;
}

volatile std::sig_atomic_t gStop = 0;
extern "C" void stopMonitor(int) {
  gStop = 1;
}

}  // namespace

int getCommand(Context& c, const std::string& text, std::optional<Store> store) {
  const VariableDescription& v = c.variables.resolve(text, store);
  OdResBufPtr value = c.variables.read(v);
  if (c.json)
    print(valueJson(v, value.get()));
  else
    std::cout << formatValue(*value) << "\n";
  return kExitOk;
}

void setFromText(Context& c, const VariableDescription& v, const std::string& text) {
  const unsigned long before = failedWrites();
  OdResBufPtr value = c.variables.parse(v, text);
  c.variables.write(v, *value);
  requireSaved(before, name(v));
}

int setCommand(Context& c, const std::string& text, const std::string& value,
               std::optional<Store> store) {
  const VariableDescription& v = c.variables.resolve(text, store);
  setFromText(c, v, value);
  if (c.json) print(valueJson(v, c.variables.read(v).get()));
  if (v.store == Store::kSession)
    std::cerr << name(v) << ": a session variable; the value lasts as long as this process\n";
  if (v.store == Store::kDrawing)
    std::cerr << name(v) << ": a drawing variable; this tool does not save the drawing\n";
  return kExitOk;
}

int resetCommand(Context& c, const std::string& text, bool all, std::optional<Store> store) {
  std::vector<const VariableDescription*> registry;
  std::vector<const VariableDescription*> session;
  if (all) {
    if (store == Store::kDrawing) refuse("reset: drawing variables have no default here");
    for (const auto& v : c.variables.all()) {
      if (v.store == Store::kRegistry && store != Store::kSession) registry.push_back(&v);
      if (v.store == Store::kSession && store != Store::kRegistry) session.push_back(&v);
    }
  } else {
    const VariableDescription& v = c.variables.resolve(text, store);
    if (v.store == Store::kDrawing)
      refuse(name(v) + ": a drawing variable; the drawing keeps it and has no default here");
    (v.store == Store::kRegistry ? registry : session).push_back(&v);
  }

  const std::vector<const VariableDescription*> locked = skipLocked(registry, "not reset");
  if (!all && !locked.empty())
    refuse(name(*locked.front()) + ": locked by policy (" + locked.front()->lockedBy +
           "); not reset");
  if (!registry.empty()) resetRegistry(c, registry);
  if (all && !session.empty()) {
    c.host.resetSessionStores();
  } else if (!session.empty()) {
    const VariableDescription& v = *session.front();
    if (v.defaultValue.isNull())
      refuse(name(v) + ": its default comes from the host at start; there is none to go back to");
    c.variables.write(v, *v.defaultValue);
  }

  if (c.json) {
    json out = json::array();
    for (const auto* group : {&registry, &session})
      for (const VariableDescription* v : *group) {
        OdResBufPtr value;
        try {
          value = c.variables.read(*v);
        } catch (const Failure&) {
        }
        out.push_back(valueJson(*v, value.get()));
      }
    print(all ? out : out.front());
  }
  return kExitOk;
}

int describeCommand(Context& c, const std::string& text, bool all) {
  std::vector<const VariableDescription*> chosen;
  if (all) {
    for (const auto& v : c.variables.all()) chosen.push_back(&v);
  } else {
    c.variables.resolve(text);  // an unknown name fails here, with close matches
    chosen = c.variables.find(text);
  }
  if (c.json) {
    json out = json::array();
    for (const VariableDescription* v : chosen) out.push_back(describeJson(c.variables, *v));
    print(out);
    return kExitOk;
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i) std::cout << "\n";
    describeText(c, *chosen[i]);
  }
  return kExitOk;
}

int rangeCommand(Context& c, const std::string& text, std::optional<Store> store) {
  const VariableDescription& v = c.variables.resolve(text, store);
  if (v.store != Store::kDrawing) {
    if (c.json)
      print({{"name", name(v)},
             {"store", storeName(v.store)},
             {"min", boundJson(v, v.minimum)},
             {"max", boundJson(v, v.maximum)}});
    else
      std::cout << rangeText(v) << "\n";
    return kExitOk;
  }
  // The drawing's own range is the drawing library's; the type dictionary describes it.
  const TypeRecord t = c.variables.typeRecord(v);
  const bool none = !t.present || (t.minimum == -1 && t.maximum == -1);
  const bool open = !none && t.maximum == -1 && t.minimum >= 0;
  if (c.json) {
    print({{"name", name(v)},
           {"store", "drawing"},
           {"min", none ? json(nullptr) : json(t.minimum)},
           {"max", none || open ? json(nullptr) : json(t.maximum)}});
  } else {
    std::cout << (t.present ? typeRangeText(t) : "none") << " (type dictionary)\n";
  }
  return kExitOk;
}

int listCommand(Context& c, std::optional<Store> store) {
  const std::vector<std::string> names = c.variables.names(store);
  if (c.json) {
    print(names);
  } else {
    for (const std::string& n : names) std::cout << n << "\n";
  }
  return kExitOk;
}

int dumpCommand(Context& c, std::optional<Store> store) {
  if (store == Store::kDrawing && !c.host.drawing())
    refuse("dump: drawing variables, and no drawing is open");
  // Each name once: as the drawing library serves it, or the chosen store's.
  std::vector<const VariableDescription*> chosen;
  for (const std::string& n : c.variables.names(store)) {
    const VariableDescription& v = c.variables.resolve(n, store);
    if (v.store == Store::kDrawing && !c.host.drawing()) continue;
    chosen.push_back(&v);
  }
  // Reading a registry variable for the first time writes its default back: one commit.
  sysvars::HiveTransaction transaction;
  json out = json::array();
  for (const VariableDescription* v : chosen) {
    OdResBufPtr value;
    try {
      value = c.variables.read(*v);
    } catch (const Failure&) {
      if (v->store != Store::kDrawing) throw;  // a drawing variable the library lacks
    }
    if (c.json) {
      out.push_back(valueJson(*v, value.get()));
      if (!v->lockedBy.empty()) out.back()["lockedBy"] = v->lockedBy;
    } else if (value) {
      std::cout << name(*v) << " " << listingText(*value)
                << (v->lockedBy.empty() ? "" : "  (locked by policy)") << "\n";
    }
  }
  if (transaction.active()) transaction.commit();
  if (c.json) print(out);
  return kExitOk;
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
  const sysvars::HiveCheck check = sysvars::checkHive();
  const sysvars::HiveStatus s = c.host.hive();
  if (c.json) {
    json out = {{"hive", s.path}, {"ok", check.ok}, {"problems", check.problems}};
    if (s.salvaged) {
      out["salvagedValues"] = s.salvagedValues;
      out["lostValues"] = s.lostValues < 0 ? json(nullptr) : json(s.lostValues);
      out["movedTo"] = s.movedTo;
    }
    print(out);
  } else if (check.ok) {
    std::cout << "The hive " << s.path << " is whole\n";
  } else {
    std::cout << "The hive " << s.path << " is damaged:\n";
    for (const std::string& problem : check.problems) std::cout << "  " << problem << "\n";
    if (s.salvaged) std::cout << "Salvaged: " << salvageText(s) << "\n";
  }
  return check.ok ? kExitOk : kExitNotSaved;
}

int exportCommand(Context& c, const std::string& file, bool regedit4) {
  std::vector<sysvars::RegistryValue> values;
  if (!sysvars::readRegistryKey(c.host.storeKey(), values)) {
    const sysvars::HiveStatus s = c.host.hive();
    throw Failure(kExitNotSaved, "export: cannot read the profile from the hive " + s.path +
                                     (s.lastError.empty() ? "" : " (" + s.lastError + ")"));
  }
  const RegFormat format = regedit4 ? RegFormat::kRegedit4 : RegFormat::kVersion5;
  writeFileWhole(file, writeRegFile(format, c.host.keyForDisplay(), values));
  if (file == "-") return kExitOk;
  if (c.json) {
    print({{"file", file},
           {"key", c.host.keyForDisplay()},
           {"values", values.size()},
           {"format", regedit4 ? "REGEDIT4" : "Windows Registry Editor Version 5.00"}});
  } else {
    std::cout << "Exported " << values.size() << " values of " << c.host.keyForDisplay() << " to "
              << file << "\n";
  }
  return kExitOk;
}

int importCommand(Context& c, const std::string& file, bool force, bool dryRun) {
  const RegFile reg = parseRegFile(readFile(file), file);
  std::vector<ImportProblem> problems;
  std::vector<ImportProblem> locked;  // skipped, not refused
  std::vector<ImportOp> ops;          // in file order; a later entry for a name replaces an earlier
  bool clearKey = false;
  std::string profileKey;
  bool profileKeyKnown = false;

  for (const RegSection& section : reg.sections) {
    bool currentUser = false;
    const std::string identity = keyIdentity(section.key, currentUser);
    // The file's first key stands for the profile's: a profile exported from one profile
    // imports into any other.
    if (!profileKeyKnown && currentUser) {
      profileKey = identity;
      profileKeyKnown = true;
    }
    if (!currentUser || identity != profileKey) {
      const std::string where = "[" + section.key + "]";
      if (section.remove || section.values.empty())
        problems.push_back({section.line, where + ": not the profile's key"});
      for (const RegValueLine& value : section.values)
        problems.push_back(
            {value.line, valueLabel(value.name) + ": under " + where + ", not the profile's key"});
      continue;
    }
    if (section.remove) {
      clearKey = true;
      ops.clear();
    }
    for (const RegValueLine& value : section.values) {
      ImportOp op;
      op.line = value.line;
      op.name = value.name;
      op.remove = value.remove;
      const std::string label = valueLabel(value.name);
      if (!value.remove) {
        const VariableDescription* variable = nullptr;
        std::vector<const VariableDescription*> known = c.variables.find(label);
        for (const VariableDescription* v : known)
          if (v->store == Store::kRegistry) variable = v;
        if (variable && !variable->lockedBy.empty()) {
          locked.push_back({value.line, name(*variable) + ": locked by policy (" +
                                            variable->lockedBy + "); skipped"});
          continue;
        }
        if (!variable) {
          if (!known.empty()) {
            problems.push_back({value.line, label + ": a " + storeName(known.front()->store) +
                                                " variable; the profile does not keep it"});
          } else {
            try {
              c.variables.resolve(label);
            } catch (const Failure& f) {
              problems.push_back({value.line, f.what()});
            }
          }
          continue;
        }
        const Decoded decoded =
            decodeRegistryValue(*variable, {value.name, value.type, value.data});
        if (decoded.value.isNull()) {
          problems.push_back({value.line, decoded.problem});
          continue;
        }
        const OdResBuf& rb = *decoded.value;
        std::string refusal;
        if (rb.restype() == OdResBufCode::kRtInt16 || rb.restype() == OdResBufCode::kRtInt32) {
          const long long whole = rb.getInt32();
          if (variable->hasRange && (whole < variable->minimum || whole > variable->maximum))
            refusal = outOfRange(*variable, std::to_string(whole));
          else if (rb.restype() == OdResBufCode::kRtInt16 && (whole < -32768 || whole > 32767))
            refusal = name(*variable) + ": " + std::to_string(whole) +
                      " does not fit the 16-bit integer it is set through (-32768..32767)";
        } else if ((rb.restype() == OdResBufCode::kRtDouble ||
                    rb.restype() == OdResBufCode::kRtAngle) &&
                   variable->hasRange &&
                   (rb.getDouble() < variable->minimum || rb.getDouble() > variable->maximum)) {
          refusal = outOfRange(*variable, formatNumber(rb.getDouble()));
        }
        if (!refusal.empty()) {
          problems.push_back({value.line, refusal});
          continue;
        }
        op.variable = variable;
        op.name = variable->name;
        op.value = decoded.value;
        op.type = value.type;
        op.data = rb.restype() == OdResBufCode::kRtString ? storedText(rb.getString()) : value.data;
      }
      const OdString key = op.name;
      ops.erase(
          std::remove_if(ops.begin(), ops.end(),
                         [&](const ImportOp& o) { return o.name.iCompare(key.c_str()) == 0; }),
          ops.end());
      ops.push_back(std::move(op));
    }
  }

  for (const ImportProblem& p : locked)
    std::cerr << file << ":" << p.line << ": " << p.text << "\n";
  for (const ImportProblem& p : problems)
    std::cerr << file << ":" << p.line << ": " << p.text << "\n";
  std::size_t sets = 0, deletions = 0;
  for (const ImportOp& op : ops) (op.remove ? deletions : sets)++;
  const auto report = [&](bool applied) {
    json list = json::array();
    for (const ImportProblem& p : problems) list.push_back({{"line", p.line}, {"problem", p.text}});
    json skipped = json::array();
    for (const ImportProblem& p : locked) skipped.push_back({{"line", p.line}, {"locked", p.text}});
    print({{"file", file},
           {"key", c.host.keyForDisplay()},
           {"applied", applied},
           {"values", sets},
           {"deleted", deletions},
           {"clearedKey", clearKey},
           {"problems", list},
           {"locked", skipped}});
  };

  if (dryRun || (!problems.empty() && !force)) {
    if (c.json) {
      report(false);
    } else if (dryRun) {
      std::cout << "Would import " << sets << " values"
                << (clearKey ? " after clearing the key" : "")
                << (deletions ? " and delete " + std::to_string(deletions) : "") << " into "
                << c.host.keyForDisplay() << "; nothing applied\n";
    }
    if (problems.empty()) return kExitOk;
    if (!c.json && !dryRun)
      std::cerr << file << ": " << problems.size() << (problems.size() == 1 ? " value" : " values")
                << " refused; nothing imported\n";
    return kExitRefused;
  }

  const OdString key = c.host.storeKey();
  const unsigned long before = failedWrites();
  std::optional<sysvars::HiveTransaction> transaction;
  transaction.emplace();
  if (!transaction->active()) {
    const sysvars::HiveStatus s = c.host.hive();
    throw Failure(kExitNotSaved, file + ": cannot start a transaction on the hive " + s.path +
                                     (s.lastError.empty() ? "" : " (" + s.lastError + ")") +
                                     "; nothing imported");
  }
  // Unloaded slots make every setter write, even a value equal to the one cached.
  c.host.forgetCachedRegistryValues();
  const auto abandon = [&](int status, const std::string& why) {
    transaction.reset();  // rolled back before the store reads the hive again
    c.host.forgetCachedRegistryValues();
    throw Failure(status, why);
  };
  std::vector<sysvars::RegistryValue> current;
  if (clearKey) {
    if (!sysvars::readRegistryKey(key, current))
      abandon(kExitNotSaved, file + ": cannot read the profile; nothing imported");
    for (const auto& v : current)
      if (!sysvars::deleteRegistryValue(key, v.name))
        abandon(kExitNotSaved, file + ": cannot clear the profile; nothing imported");
  }
  for (ImportOp& op : ops) {
    if (op.remove) {
      if (!sysvars::deleteRegistryValue(key, op.name))
        abandon(kExitNotSaved, file + ":" + std::to_string(op.line) + ": " + toUtf8(op.name) +
                                   ": cannot delete; nothing imported");
      continue;
    }
    try {
      c.variables.write(*op.variable, *op.value);
    } catch (const Failure& f) {
      problems.push_back({op.line, f.what()});
      std::cerr << file << ":" << op.line << ": " << f.what() << "\n";
      if (!force) abandon(kExitRefused, file + ": nothing imported");
      op.variable = nullptr;  // left as it was
      --sets;
    }
  }
  if (failedWrites() != before) abandon(kExitNotSaved, notSaved(file) + "; nothing imported");
  // What landed must be the file's bytes.
  if (!sysvars::readRegistryKey(key, current))
    abandon(kExitNotSaved, file + ": cannot read the profile back; nothing imported");
  for (const ImportOp& op : ops) {
    if (op.remove || !op.variable) continue;
    const auto stored = std::find_if(current.begin(), current.end(), [&](const auto& v) {
      return v.name.iCompare(op.name.c_str()) == 0;
    });
    if (stored == current.end() || stored->type != op.type || stored->data != op.data)
      abandon(kExitNotSaved, file + ":" + std::to_string(op.line) + ": " + toUtf8(op.name) +
                                 ": the profile did not take the value as given; nothing imported");
  }
  if (!transaction->commit()) {
    c.host.forgetCachedRegistryValues();
    throw Failure(kExitNotSaved,
                  file + ": not saved: the hive refused the commit; nothing imported");
  }

  if (c.json) {
    report(true);
  } else {
    std::cout << "Imported " << sets << " values" << (clearKey ? " after clearing the key" : "")
              << (deletions ? " and deleted " + std::to_string(deletions) : "") << " into "
              << c.host.keyForDisplay() << "\n";
  }
  return problems.empty() ? kExitOk : kExitRefused;
}

int monitorCommand(Context& c, const std::vector<std::string>& names, long count) {
  std::set<std::wstring> wanted;  // folded; empty: every value
  for (const std::string& n : names) {
    const VariableDescription& v = c.variables.resolve(n, Store::kRegistry);
    OdString folded = v.name;
    wanted.insert(folded.makeUpper().str());
  }
  const sysvars::HiveStatus hive = c.host.hive();
  if (!hive.open) throw Failure(kExitNotSaved, "monitor: the hive " + hive.path + " is not open");

  const OdString key = c.host.storeKey();
  const auto snapshot = [&] {
    std::vector<sysvars::RegistryValue> values;
    sysvars::readRegistryKey(key, values);
    std::map<std::wstring, sysvars::RegistryValue> byName;
    for (auto& v : values) {
      OdString folded = v.name;
      byName[folded.makeUpper().str()] = std::move(v);
    }
    return byName;
  };
  auto last = snapshot();
  OdUInt64 stamp = sysvars::hiveChangeStamp();
  gStop = 0;
  std::signal(SIGINT, stopMonitor);
  std::signal(SIGTERM, stopMonitor);
  std::cerr << "Watching " << c.host.keyForDisplay() << " in " << hive.path << "; Ctrl-C stops.\n";
  std::cerr.flush();

  long shown = 0;
  while (!gStop && (count <= 0 || shown < count)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const OdUInt64 now = sysvars::hiveChangeStamp();
    if (now == stamp) continue;
    stamp = now;
    auto next = snapshot();
    std::set<std::wstring> keys;
    for (const auto& e : last) keys.insert(e.first);
    for (const auto& e : next) keys.insert(e.first);
    for (const std::wstring& k : keys) {
      if (count > 0 && shown >= count) break;
      if (!wanted.empty() && !wanted.count(k)) continue;
      auto was = last.find(k), is = next.find(k);
      if (was != last.end() && is != next.end() && was->second.type == is->second.type &&
          was->second.data == is->second.data)
        continue;
      const sysvars::RegistryValue& v = is != next.end() ? is->second : was->second;
      const VariableDescription* variable = nullptr;
      for (const VariableDescription* d : c.variables.find(toUtf8(v.name)))
        if (d->store == Store::kRegistry) variable = d;
      const std::string label = variable ? name(*variable) : toUtf8(v.name);
      OdResBufPtr value;
      std::string raw;
      if (is != next.end()) {
        if (variable) value = decodeRegistryValue(*variable, v).value;
        // A value no variable reads is shown as the registry editor writes it.
        if (value.isNull()) raw = regValueText(v);
      }
      if (c.json) {
        json event = {{"name", label},
                      {"store", "registry"},
                      {"resultType", value ? json(value->restype()) : json(nullptr)},
                      {"value", jsonValue(value.get())}};
        if (is == next.end()) event["deleted"] = true;
        if (!raw.empty()) event["raw"] = raw;
        std::cout << event.dump() << "\n";
      } else if (is == next.end()) {
        std::cout << label << " (deleted)\n";
      } else {
        std::cout << label << " " << (value ? listingText(*value) : raw) << "\n";
      }
      std::cout.flush();
      ++shown;
    }
    last = std::move(next);
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return kExitOk;
}

}  // namespace tool

#include "History.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>

#include "Failure.h"
#include "RegFile.h"
#include "Text.h"
#include "Values.h"
#include "sysvars/Profile.h"

namespace tool {

namespace {

using json = nlohmann::ordered_json;
using sysvars::HistoryEntry;
using sysvars::HistoryValue;

std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool brokenDown(std::time_t t, bool utc, std::tm& tm) {
#if defined(_WIN32)
  return (utc ? gmtime_s(&tm, &t) : localtime_s(&tm, &t)) == 0;
#else
  return (utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) != nullptr;
#endif
}

std::time_t fromBrokenDown(std::tm& tm, bool utc) {
#if defined(_WIN32)
  return utc ? _mkgmtime(&tm) : std::mktime(&tm);
#else
  return utc ? timegm(&tm) : std::mktime(&tm);
#endif
}

// Echoed input stays one short line.
std::string cut(const std::string& text) {
  if (text.size() <= 40) return text;
  std::size_t n = 37;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // whole characters
  return text.substr(0, n) + "...";
}

bool isPattern(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

const sysvars::VariableDescription* registryVariable(const Variables& vars, const OdString& name) {
  for (const sysvars::VariableDescription* d : vars.find(toUtf8(name)))
    if (d->store == Store::kRegistry) return d;
  return nullptr;
}

sysvars::RegistryValue stored(const OdString& name, const HistoryValue& value) {
  return {name, value.type, value.data};
}

OdResBufPtr decoded(const sysvars::VariableDescription* v, const OdString& name,
                    const HistoryValue& value) {
  if (!v || !value.present || value.omitted) return OdResBufPtr();
  return decodeRegistryValue(*v, stored(name, value)).value;
}

// "1,048,576".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// The tool's usual form; a value no variable reads as the registry editor writes it.
std::string valueText(const sysvars::VariableDescription* v, const OdString& name,
                      const HistoryValue& value) {
  if (!value.present) return "(absent)";
  if (value.omitted) return omittedText(value);
  if (OdResBufPtr rb = decoded(v, name, value)) return listingText(*rb, v);
  return shown(regValueText(stored(name, value)));
}

json valueJson(const sysvars::VariableDescription* v, const OdString& name,
               const HistoryValue& value) {
  if (!value.present) return nullptr;
  if (value.omitted) {
    json out = {{"omitted", true}, {"type", value.type}};
    if (!value.sha256.empty()) {
      out["size"] = value.size;
      out["sha256"] = value.sha256;
    }
    return out;
  }
  if (OdResBufPtr rb = decoded(v, name, value)) return jsonValue(rb.get());
  return {{"raw", regValueText(stored(name, value))}};
}

std::string isoTime(std::int64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  if (!brokenDown(seconds, true, tm)) return std::to_string(micros);
  char buf[48];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06lldZ", static_cast<long long>(micros % 1000000));
  return std::string(buf) + frac;
}

// The query of log and undo: the profile's changes, of the values the names or patterns
// select (every one without any), from a time on.
sysvars::HistoryQuery historyQuery(Context& c, const std::vector<std::string>& names,
                                   const std::string& since) {
  sysvars::HistoryQuery query;
  query.key = c.host.storeKey();
  if (!since.empty()) query.sinceMicros = parseTime(since, nowMicros());
  if (!names.empty())
    query.wanted = [names](const std::string& name) {
      for (const std::string& n : names)
        if (isPattern(n) ? wildcardMatch(n, name) : equalsIgnoreCase(n, name)) return true;
      return false;
    };
  return query;
}

// Reads the rows the query picks, one at a time; throws when the hive keeps no history.
void readRows(Context& c, const std::string& command, const sysvars::HistoryQuery& query,
              const std::function<bool(const HistoryEntry&)>& each) {
  if (!sysvars::readHistory(query, each)) {
    const sysvars::HiveStatus s = c.host.hive();
    throw Failure(kExitNotSaved, command + ": the hive " + s.path + " keeps no history" +
                                     (s.historyProblem.empty() ? "" : ": " + s.historyProblem));
  }
}

// A plain name must be a registry variable's, or a value the history holds: an unknown
// one fails here, before any row is printed.
void requireKnownNames(Context& c, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (isPattern(n) || registryVariable(c.variables, fromUtf8(n))) continue;
    sysvars::HistoryQuery query = historyQuery(c, {n}, "");
    query.most = 1;
    bool seen = false;
    readRows(c, "log", query, [&](const HistoryEntry&) { return !(seen = true); });
    if (!seen) c.variables.resolve(n, Store::kRegistry);
  }
}

json entryJson(Context& c, const HistoryEntry& e) {
  const sysvars::VariableDescription* v = registryVariable(c.variables, e.name);
  return {{"id", e.id},
          {"time", isoTime(e.timeMicros)},
          {"key", "HKEY_CURRENT_USER\\" + toUtf8(e.key)},
          {"name", v ? toUtf8(v->name) : toUtf8(e.name)},
          {"before", valueJson(v, e.name, e.before)},
          {"after", valueJson(v, e.name, e.after)},
          {"writer", e.writer},
          {"pid", e.pid},
          {"cause", sysvars::changeCauseName(e.cause)}};
}

// What undo puts back for one value, and what it replaces.
struct UndoStep {
  const HistoryEntry* change = nullptr;  // the oldest change undone
  const sysvars::VariableDescription* variable = nullptr;
  OdResBufPtr value;   // for a variable: what its setter is given
  bool exact = false;  // put back as the bytes stored, past the setter
  std::string from, to;
};

}  // namespace

std::string omittedText(const HistoryValue& value) {
  if (value.sha256.empty()) return "(too large to keep)";
  return "<" + grouped(value.size) + " bytes, sha256 " + value.sha256.substr(0, 16) + "\u2026>";
}

std::string localTimeText(std::int64_t micros) {
  std::tm tm{};
  if (!brokenDown(static_cast<std::time_t>(micros / 1000000), false, tm))
    return std::to_string(micros);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string writerText(const HistoryEntry& entry) {
  return (entry.writer.empty() ? "?" : shown(clip(entry.writer, 40))) + " (pid " +
         std::to_string(entry.pid) + ")";
}

std::int64_t parseTime(const std::string& text, std::int64_t now) {
  const auto bad = [&]() {
    return Failure(kExitUsage, "--since: \"" + shown(cut(text)) +
                                   "\" is not a time (08:00, 2026-12-13 08:00, or 30m, 2h, 7d "
                                   "back from now)");
  };
  if (text.size() >= 2 && text.size() <= 12) {
    const std::string digits = text.substr(0, text.size() - 1);
    bool allDigits = true;
    for (char ch : digits) allDigits = allDigits && std::isdigit(static_cast<unsigned char>(ch));
    const std::int64_t units[] = {1, 60, 3600, 86400};
    const std::string letters = "smhd";
    const std::size_t unit = letters.find(text.back());
    if (allDigits && unit != std::string::npos) {
      const std::int64_t n = std::stoll(digits);
      if (n > 36500LL * 86400 / units[unit]) throw bad();
      return now - n * units[unit] * 1000000;
    }
  }
  std::string t = text;
  bool utc = false;
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) {
    utc = true;
    t.pop_back();
  }
  if (t.size() > 10 && (t[10] == 'T' || t[10] == 't')) t[10] = ' ';
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char extra = 0;
  const char* in = t.c_str();
  // Each form read afresh: a form that fails part-way may have filled some fields.
  const auto clear = [&] {
    year = month = day = hour = minute = second = 0;
    return true;
  };
  bool timeOnly = false, dated = false;
  if (clear() && std::sscanf(in, "%2d:%2d:%2d%c", &hour, &minute, &second, &extra) == 3)
    timeOnly = true;
  else if (clear() && std::sscanf(in, "%2d:%2d%c", &hour, &minute, &extra) == 2)
    timeOnly = true;
  else if (clear() && std::sscanf(in, "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour,
                                  &minute, &second, &extra) == 6)
    dated = true;
  else if (clear() && std::sscanf(in, "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute,
                                  &extra) == 5)
    dated = true;
  else if (clear() && std::sscanf(in, "%4d-%2d-%2d%c", &year, &month, &day, &extra) == 3)
    dated = true;
  std::tm tm{};
  if (timeOnly) {
    if (!brokenDown(static_cast<std::time_t>(now / 1000000), utc, tm)) throw bad();
  } else if (dated) {
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31) throw bad();
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
  } else {
    throw bad();
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) throw bad();
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t seconds = fromBrokenDown(tm, utc);
  if (seconds == static_cast<std::time_t>(-1)) throw bad();
  return static_cast<std::int64_t>(seconds) * 1000000;
}

int logCommand(Context& c, const std::vector<std::string>& names, const std::string& since) {
  requireKnownNames(c, names);
  const sysvars::HistoryQuery query = historyQuery(c, names, since);
  // Row by row, newest first: memory does not grow with the history.
  bool any = false;
  if (c.json) {
    readRows(c, "log", query, [&](const HistoryEntry& e) {
      // Indented as an element of the array json would print.
      std::string item = jsonText(entryJson(c, e), 2);
      for (std::size_t at = item.find('\n'); at != std::string::npos; at = item.find('\n', at + 3))
        item.insert(at + 1, "  ");
      std::cout << (any ? ",\n  " : "[\n  ") << item;
      any = true;
      return true;
    });
    std::cout << (any ? "\n]\n" : "[]\n");
    return kExitOk;
  }
  readRows(c, "log", query, [&](const HistoryEntry& e) {
    const sysvars::VariableDescription* v = registryVariable(c.variables, e.name);
    std::cout << localTimeText(e.timeMicros) << "  "
              << (v ? toUtf8(v->name) : shown(clip(toUtf8(e.name), 40))) << "  "
              << valueText(v, e.name, e.before) << " \u2192 " << valueText(v, e.name, e.after)
              << "  by " << writerText(e) << "  " << sysvars::changeCauseName(e.cause) << "\n";
    any = true;
    return true;
  });
  if (!any) note(c.json, "No change recorded in " + shown(c.host.keyForDisplay()) + ".");
  return kExitOk;
}

namespace {

// The bytes the store keeps for a text: UTF-16LE with its terminator.
std::vector<unsigned char> storedText(const OdString& text) {
  std::vector<unsigned char> bytes = bytesFromUtf16(toUtf16(std::wstring(text.c_str())));
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

}  // namespace

int undoCommand(Context& c, const std::vector<std::string>& names, const std::string& since,
                bool dryRun, bool force) {
  requireKnownNames(c, names);
  // Per value, what comes back is the value before the oldest change chosen: every change
  // since a time, the last one of each value named, or else the last change of all.
  sysvars::HistoryQuery query = historyQuery(c, names, since);
  if (!since.empty()) {
    query.pick = sysvars::HistoryPick::kSpanOfEach;
  } else if (!names.empty()) {
    query.pick = sysvars::HistoryPick::kLastOfEach;
  } else {
    query.most = 1;
  }
  std::vector<HistoryEntry> changes;  // one per value, newest change first
  readRows(c, "undo", query, [&](const HistoryEntry& e) {
    changes.push_back(e);
    return true;
  });
  if (changes.empty()) {
    if (!since.empty()) {
      note(c.json, "Nothing changed since " + shown(cut(since)) + ".");
      if (c.json) std::cout << "[]\n";
      return kExitOk;
    }
    throw Failure(kExitRefused,
                  "undo: no change recorded" +
                      (names.empty() ? std::string() : " of " + shown(cut(names.front()))));
  }

  // The values as the hive holds them now, to tell a value changed since the change.
  const OdString key = c.host.storeKey();
  std::vector<sysvars::RegistryValue> current;
  if (!sysvars::readRegistryKey(key, current))
    throw Failure(kExitNotSaved, "undo: cannot read the profile; nothing undone");
  const auto holding = [&](const OdString& name) -> const sysvars::RegistryValue* {
    for (const auto& v : current)
      if (v.name.iCompare(name.c_str()) == 0) return &v;
    return nullptr;
  };

  // Every refusal the undo would meet, found before anything is written: a dry run
  // predicts them, a real undo writes nothing.
  std::vector<std::string> refusals;
  std::vector<UndoStep> steps;
  for (const HistoryEntry& e : changes) {
    UndoStep step;
    step.change = &e;
    step.variable = registryVariable(c.variables, e.name);
    const std::string label =
        step.variable ? toUtf8(step.variable->name) : shown(clip(toUtf8(e.name), 40));
    if (e.before.omitted) {
      refusals.push_back(label + ": the value before (" + omittedText(e.before) +
                         ") is too large for the history to keep, only its size and digest");
      continue;
    }
    const sysvars::RegistryValue* now = holding(e.name);
    if (step.variable) {
      const VariableDescription& v = *step.variable;
      // A value that was absent is read as its default: that is what comes back.
      step.value = e.before.present ? decoded(step.variable, e.name, e.before) : v.defaultValue;
      if (step.value.isNull()) {
        refusals.push_back(label + (e.before.present
                                        ? ": the value before cannot be read as the variable"
                                        : ": has no fixed default to go back to"));
        continue;
      }
      // A text whose bytes the variable would not store as they were (an unpaired
      // surrogate) goes back as those bytes.
      step.exact = e.before.present && e.before.type == 1 &&
                   storedText(step.value->getString()) != e.before.data;
      const OdResBufPtr shown = c.variables.read(v);
      if (step.exact ? now && now->type == e.before.type && now->data == e.before.data
                     : sameValue(*shown, *step.value))
        continue;
      step.from = listingText(*shown, &v);
      step.to = listingText(*step.value, &v);
      if (!v.lockedBy.empty()) {
        refusals.push_back(label + ": locked by policy (" + v.lockedBy + ")");
        continue;
      }
      try {
        refuseReadOnly(c, v, force);
      } catch (const Failure& f) {
        refusals.push_back(std::string(f.what()) + " (--force puts it back)");
        continue;
      }
    } else {
      step.from = now ? shown(regValueText(*now)) : "(absent)";
      step.to = valueText(nullptr, e.name, e.before);
    }
    // A value written since without a record (history off in its writer) is not the one
    // the change left: putting back the one before would undo that write unseen.
    if (!force && !sysvars::historyValueIs(e.after, now != nullptr, now ? now->type : 0,
                                           now ? now->data : std::vector<unsigned char>())) {
      refusals.push_back(label + ": changed since (now " + step.from + ", the change left " +
                         valueText(step.variable, e.name, e.after) + "; --force puts back " +
                         step.to + ")");
      continue;
    }
    steps.push_back(std::move(step));
  }
  const std::string nothing = dryRun ? "; undo would put back nothing" : "; nothing undone";
  if (!refusals.empty()) {
    Failure f(kExitRefused, refusals.back() + nothing);
    if (c.json) throw f.with("refusals", refusals);  // one error object holds them all
    for (std::size_t i = 0; i + 1 < refusals.size(); ++i) std::cerr << refusals[i] << "\n";
    throw f;
  }

  const auto label = [](const UndoStep& s) {
    return s.variable ? toUtf8(s.variable->name) : shown(clip(toUtf8(s.change->name), 40));
  };
  if (!dryRun && !steps.empty()) {
    sysvars::HistoryCause cause(sysvars::ChangeCause::kUndo);
    AllOrNothing transaction(c, "undo", "nothing undone");
    for (const UndoStep& s : steps) {
      if (s.variable && !s.exact) {
        try {
          c.variables.write(*s.variable, *s.value);  // ranges, reactors and locks apply
        } catch (const Failure& f) {
          transaction.abandon(f.status(), std::string(f.what()) + nothing);
        }
        continue;
      }
      const HistoryValue& b = s.change->before;
      const bool ok = b.present ? sysvars::writeRegistryValue(key, stored(s.change->name, b))
                                : sysvars::deleteRegistryValue(key, s.change->name);
      if (!ok) transaction.abandon(kExitNotSaved, label(s) + ": not saved" + nothing);
    }
    transaction.commit();
    c.host.forgetCachedRegistryValues();  // bytes written past the store
  }

  if (c.json) {
    json out = json::array();
    for (const UndoStep& s : steps) {
      json step = entryJson(c, *s.change);
      step["undone"] = !dryRun;
      out.push_back(step);
    }
    std::cout << jsonText(out, 2) << "\n";
    return kExitOk;
  }
  for (const UndoStep& s : steps)
    std::cout << (dryRun ? "Would set " : "") << label(s) << "  " << s.from << " \u2192 " << s.to
              << "  (undoing " << localTimeText(s.change->timeMicros) << " by "
              << writerText(*s.change) << ")\n";
  if (steps.empty()) std::cout << "Already as before; nothing to undo.\n";
  return kExitOk;
}

namespace {
std::wstring folded(const OdString& name) {
  OdString upper = name;
  return upper.makeUpper().str();
}
}  // namespace

ChangeFeed::ChangeFeed(const OdString& key) : m_key(key) {
  m_query.key = key;
  // Only changes from now on: the newest row so far marks where they start, and the key
  // as it is then is what later reads are compared with. Read in this order, a change
  // between the two reads comes as its row, and is not found a second time in the key.
  sysvars::HistoryQuery newest = m_query;
  newest.most = 1;
  m_history = sysvars::readHistory(newest, [&](const HistoryEntry& e) {
    m_query.afterId = e.id;
    return false;
  });
  m_seen = read();
}

std::map<std::wstring, HistoryValue> ChangeFeed::read() {
  std::vector<sysvars::RegistryValue> values;
  sysvars::readRegistryKey(m_key, values);
  std::map<std::wstring, HistoryValue> byName;
  for (auto& v : values) {
    const std::wstring name = folded(v.name);
    m_names[name] = v.name;
    HistoryValue& kept = byName[name];
    kept.present = true;
    kept.type = v.type;
    kept.data = std::move(v.data);
  }
  return byName;
}

std::vector<ChangeFeed::Change> ChangeFeed::next() {
  std::vector<Change> out;
  const OdUInt64 stamp = sysvars::hiveChangeStamp();
  std::vector<HistoryEntry> rows;  // newest first
  if (m_history) m_history = sysvars::readHistory(m_query, rows);
  // Read before anything is taken in, so that the rows and the key are of one moment
  // when the stamp says nobody wrote meanwhile.
  std::map<std::wstring, HistoryValue> now = read();
  const bool settled = sysvars::hiveChangeStamp() == stamp;
  if (!rows.empty()) m_query.afterId = rows.front().id;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const std::wstring name = folded(it->name);
    m_seen[name] = it->after;
    m_names[name] = it->name;
    out.push_back({it->name, it->after, *it});
  }
  // A value too large for the history is shown whole where the key still holds it.
  std::set<std::wstring> later;
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    const std::wstring name = folded(it->name);
    if (!later.insert(name).second || !it->value.omitted) continue;
    const auto is = now.find(name);
    if (is != now.end() &&
        sysvars::historyValueIs(it->value, true, is->second.type, is->second.data))
      it->value = is->second;
  }
  // Otherwise the rows written meanwhile come with the next call, and so does the rest.
  if (!settled) return out;
  // What the rows do not explain was written without a record.
  std::set<std::wstring> names;
  for (const auto& entry : m_seen) names.insert(entry.first);
  for (const auto& entry : now) names.insert(entry.first);
  for (const std::wstring& name : names) {
    const auto is = now.find(name);
    const HistoryValue gone;
    const HistoryValue& value = is == now.end() ? gone : is->second;
    HistoryValue& seen = m_seen[name];
    if (sysvars::historyValueIs(seen, value.present, value.type, value.data)) continue;
    seen = value;
    out.push_back({m_names[name], value, std::nullopt});
  }
  return out;
}

}  // namespace tool

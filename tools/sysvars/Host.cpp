/*
 * Turns the profile names users type into registry keys and checks whether a profile is in the
 * hive. It answers the session stores' time variables from the local clock. Host brings the module
 * up in a fixed order: drawing library, hive path, screen DPI, profile check, optional read view,
 * variable registration, registry store, then the process and drawing session stores, host control
 * and version variables. The destructor takes these down in reverse. The read view is an
 * uncommitted hive transaction held in an optional, so ending it rolls back whatever the start and
 * the reads wrote.
 */
#include "Host.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "Failure.h"
#include "Text.h"
#include "drawing/Drawing.h"
#include "host/HostControl.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"
#include "sysvars/Version.h"

namespace tool {

namespace {

// Local time as the dates and timers read it: a Julian date with the day's fraction.
double localJulianNow() {
  // localtime returns a pointer to shared storage, so the struct is copied at once. Every field
  // below is then read from one consistent moment.
  std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  const long long y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  // For January and February, a is 1, which counts them as months 11 and 12 of the previous year.
  // The leap day then falls at the end of a counting year, and the (153 * mm + 2) / 5 term gives
  // the days before each month.
  const long long a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  const long long day =
      d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;  // at noon
  // The integer day number is the Julian day at noon, so the hours are measured from 12. At 08:00
  // this adds (8 - 12) / 24, about -0.1667, to the day number.
  return static_cast<double>(day) + (tm.tm_hour - 12) / 24.0 + tm.tm_min / 1440.0 +
         tm.tm_sec / 86400.0;
}

// "CDATE": YYYYMMDD.HHMMSS of local time.
double calendarNow() {
  // The date becomes an integer of the form YYYYMMDD, and the time becomes a fraction after the
  // point. A time of 08:02:11 adds 0.08 + 0.0002 + 0.000011, that is 0.080211.
  std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  return (tm.tm_year + 1900) * 10000.0 + (tm.tm_mon + 1) * 100.0 + tm.tm_mday + tm.tm_hour / 100.0 +
         tm.tm_min / 10000.0 + tm.tm_sec / 1000000.0;
}

}  // namespace

// Slashes become backslashes, and empty parts from doubled or trailing separators are dropped. For
// example, "hkcu/Software/Orka/Profiles/Laptop/Config/" becomes Software\Orka\Profiles\Laptop: the
// root is removed, then the trailing Config. A lone "Laptop" gets the profiles key put in front.
// Empty input gives an empty string.
std::string profileKey(std::string key) {
  std::replace(key.begin(), key.end(), '/', '\\');
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= key.size();) {
    std::size_t end = key.find('\\', at);
    if (end == std::string::npos) end = key.size();
    if (end > at) parts.push_back(key.substr(at, end - at));
    at = end + 1;
  }
  if (!parts.empty() &&
      (equalsIgnoreCase(parts[0], "HKEY_CURRENT_USER") || equalsIgnoreCase(parts[0], "HKCU")))
    parts.erase(parts.begin());
  const auto join = [](const std::vector<std::string>& p) {
    std::string out;
    for (const std::string& part : p) out += (out.empty() ? "" : "\\") + part;
    return out;
  };
  // A trailing Config is kept when dropping it would leave just the profiles key. That way a
  // profile actually named Config still resolves to itself rather than to the profiles key.
  if (parts.size() > 1 && equalsIgnoreCase(parts.back(), "Config") &&
      !equalsIgnoreCase(join({parts.begin(), parts.end() - 1}), kProfilesKey))
    parts.pop_back();
  if (parts.size() == 1) return std::string(kProfilesKey) + "\\" + parts[0];
  return join(parts);
}

// Only a key with exactly one part below the profiles key is shortened. The prefix is compared
// without regard to case, and the rest keeps its spelling. A deeper key such as
// Software\Orka\Profiles\A\B is returned whole.
std::string profileName(const std::string& key) {
  const std::string root = std::string(kProfilesKey) + "\\";
  if (key.size() > root.size() && equalsIgnoreCase(key.substr(0, root.size()), root) &&
      key.find('\\', root.size()) == std::string::npos)
    return key.substr(root.size());
  return key;
}

namespace {
// values: null when only whether the profile is there is asked.
bool readProfileValues(const std::string& key, bool& exists,
                       std::vector<sysvars::RegistryValue>* values) {
  std::vector<OdString> below;
  std::vector<sysvars::RegistryValue> own;
  if (values) values->clear();
  exists = false;
  // Reading a key's values makes the key: a missing one is told by its parent's list.
  const std::size_t cut = key.rfind('\\');
  // A key with no backslash has no parent to ask, so it is read directly.
  if (cut != std::string::npos) {
    std::vector<OdString> siblings;
    // Returning false means the hive could not be read. Returning true with exists still false
    // means the hive was read and the profile is not in it.
    if (!sysvars::readRegistrySubkeys(fromUtf8(key.substr(0, cut)), siblings)) return false;
    const std::string last = key.substr(cut + 1);
    if (std::none_of(siblings.begin(), siblings.end(),
                     [&](const OdString& n) { return equalsIgnoreCase(toUtf8(n), last); }))
      return true;
  }
  if (!sysvars::readRegistrySubkeys(fromUtf8(key), below)) return false;
  bool config = false;
  for (const OdString& b : below) config = config || equalsIgnoreCase(toUtf8(b), "Config");
  // When only existence is asked, a Config subkey settles it without reading any values.
  if (config && !values) {
    exists = true;
    return true;
  }
  // With a Config subkey, the values come from that subkey. Without one, the key's own values
  // decide whether the profile exists, and the caller's values stay empty.
  if (!(config ? sysvars::readRegistryKey(configKey(key), *values)
               : sysvars::readRegistryKey(fromUtf8(key), own)))
    return false;
  exists = config || !own.empty();
  return true;
}
}  // namespace

bool readProfile(const std::string& key, bool& exists,
                 std::vector<sysvars::RegistryValue>& values) {
  return readProfileValues(key, exists, &values);
}

bool readProfile(const std::string& key, bool& exists) {
  return readProfileValues(key, exists, nullptr);
}

bool isDefaultProfile(const std::string& key) {
  return equalsIgnoreCase(profileKey(key), kDefaultProfile);
}

// Default is always listed first, whether or not the hive holds it. Any other subkey is listed
// only if readProfile finds it to be a profile. The sort compares upper-cased names, so the order
// ignores case.
std::string noProfileText(const std::string& key) {
  std::vector<std::string> known = {profileName(kDefaultProfile)};
  std::vector<OdString> names;
  if (sysvars::readRegistrySubkeys(fromUtf8(kProfilesKey), names))
    for (const OdString& n : names) {
      bool exists = false;
      const std::string k = std::string(kProfilesKey) + "\\" + toUtf8(n);
      if (!isDefaultProfile(k) && readProfile(k, exists) && exists) known.push_back(profileName(k));
    }
  std::sort(known.begin(), known.end(),
            [](const std::string& x, const std::string& y) { return upper(x) < upper(y); });
  std::string list;
  for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
  return "no profile " + profileName(key) + "; profiles: " + list;
}

// The trailing backslash is part of the store key, as storeKey shows.
OdString configKey(const std::string& profile) {
  return fromUtf8(profileKey(profile) + "\\Config\\");
}

// The start time stands in for the drawing's creation and update times. TDINDWG and TDUSRTIMER
// count days elapsed since then, so an hour after start they read about 1/24, roughly 0.0417.
HostEnvironment::HostEnvironment() : m_startJulian(localJulianNow()) {}

double HostEnvironment::getRealValue(OdDbDatabase*, const OdString& name) {
  if (name == L"CDATE") return calendarNow();
  if (name == L"DATE") return localJulianNow();
  if (name == L"TDCREATE" || name == L"TDUPDATE") return m_startJulian;
  if (name == L"TDINDWG" || name == L"TDUSRTIMER") return localJulianNow() - m_startJulian;
  return 0.0;
}

Host::Host(const HostOptions& options) : m_profile(fromUtf8(options.profile)) {
  // The drawing library is started before anything below uses it. The destructor shuts it down
  // last.
  odrxInitialize();
  // A hive the user named may be any file of theirs: one that is no database is refused,
  // not moved aside as a damaged default hive is.
  const char* namedByEnvironment = std::getenv("SYSVARS_HIVE");
  // Refusing a non-database file applies whenever the hive was named, including when only
  // SYSVARS_HIVE is set and options.hive is empty.
  if (!options.hive.empty() || (namedByEnvironment && *namedByEnvironment))
    sysvars::setHivePath(options.hive, sysvars::OtherFile::kRefuse);
  if (options.dpi > 0) sysvars::setScreenDpi(options.dpi, options.dpi);
  // The profile is checked before the registry store starts, because that start may write into it.
  // A hive that cannot be read counts as the profile not existing.
  if (!readProfile(options.profile, m_profileExisted)) m_profileExisted = false;
  // The view is opened before registration, so the writes made during the start, including the
  // version variables, stay inside the rolled-back transaction.
  if (options.readOnly) beginReadView();
  InitializeSystemVariables();
  IOrkaRegVarPoll::InitializePoll(m_profile);

  // The default store serves the process variables; the drawing gets a store of its own.
  m_processDatabase = OrkaDbDatabase::createObject();
  IOrkaSessionVarPoll::setGlobalEnv(&m_drawings);
  IOrkaSessionVarPoll::InitializeDefaultPoll(m_processDatabase, &m_environment);
  if (options.drawing) {
    m_drawing = OrkaDbDatabase::createObject();
    m_drawingStore = IOrkaSessionVarPoll::createSessionVarPoll();
    m_drawingStore->initializeForDatabase(m_drawing, &m_environment);
    // getSessionVarPoll hands out the drawing store only for this drawing. It returns null for any
    // other database, and for all databases when no drawing was opened.
    m_drawings.m_drawing = m_drawing.get();
    m_drawings.m_store = m_drawingStore;
    if (!options.drawingFile.empty()) {
      try {
        // A failed DXF read is recorded rather than thrown, so the host still comes up and the
        // command can report drawingProblem.
        m_drawing->readDxfFile(options.drawingFile,
                               options.drawingAsked ? DxfRead::kAsked : DxfRead::kWhole);
      } catch (const OdError& e) {
        m_drawingFailure = toUtf8(e.description());
      }
    }
  }

  OrkaHostControl::setInterfacesAvailable(true);
  OrkaHostControl::setSysvarManager(OrkaHostControl::builtInSysvarManager());
  // m_drawing is null when options.drawing is false, which leaves the host with no current
  // database.
  OrkaHostControl::setCurrentDatabase(m_drawing.get());
  InitVersionSysvars();
}

void Host::saveDrawing() {
  DxfDrawing* file = drawingFile();
  // An unmodified or absent file is not written at all.
  if (!file || !file->modified()) return;
  try {
    file->save();
  } catch (const OdError& e) {
    // The drawing's changes are discarded before the failure propagates, so the file is left as it
    // was.
    file->discard();
    throw Failure(kExitNotSaved, toUtf8(e.description()) + "; nothing saved");
  }
}

Host::~Host() {
  // The read view is rolled back first, before the stores and registration that wrote inside it
  // are torn down.
  endReadView();
  OrkaHostControl::setCurrentDatabase(nullptr);
  OrkaHostControl::setSysvarManager(nullptr);
  OrkaHostControl::setInterfacesAvailable(false);
  IOrkaSessionVarPoll::setGlobalEnv(nullptr);
  // The drawing store is deleted after the global environment that handed it out has been cleared.
  delete m_drawingStore;
  IOrkaSessionVarPoll::InitializeDefaultPoll(nullptr, nullptr);
  m_drawing = nullptr;
  m_processDatabase = nullptr;
  try {
    UninitSystemVariables();
  } catch (...) {  // the process ends here; a half-removed registration harms nobody
  }
  odrxUninitialize();
}

OdString Host::storeKey() const {
  return sysvars::registryStoreKey();
}

// For example, "Software\Orka\Profiles\Default\Config\" gives
// HKEY_CURRENT_USER\Software\Orka\Profiles\Default\Config, with the trailing backslash dropped.
std::string Host::keyForDisplay() const {
  // Empty components are no part of the key, as the registry reads it.
  std::string path = toUtf8(storeKey()), out = "HKEY_CURRENT_USER";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out += "\\" + path.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

// The stores are re-initialised with the same calls the constructor made.
void Host::resetSessionStores() {
  IOrkaSessionVarPoll::InitializeDefaultPoll(m_processDatabase, &m_environment);
  if (m_drawingStore) m_drawingStore->initializeForDatabase(m_drawing, &m_environment);
}

void Host::beginReadView() {
  // If a view were already open, emplace would destroy it first. ReadView avoids this by checking
  // inReadView before opening one.
  m_readView.emplace();
}

void Host::endReadView() {
  m_readView.reset();  // rolled back
}

void Host::forgetCachedRegistryValues() {
  IOrkaRegVarPoll::ReInitializePoll(m_profile, true, false);
}

}  // namespace tool

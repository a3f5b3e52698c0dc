#include "Host.h"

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
  std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  const long long y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
  const long long a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  const long long day =
      d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;  // at noon
  return static_cast<double>(day) + (tm.tm_hour - 12) / 24.0 + tm.tm_min / 1440.0 +
         tm.tm_sec / 86400.0;
}

// "CDATE": YYYYMMDD.HHMMSS of local time.
double calendarNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  return (tm.tm_year + 1900) * 10000.0 + (tm.tm_mon + 1) * 100.0 + tm.tm_mday + tm.tm_hour / 100.0 +
         tm.tm_min / 10000.0 + tm.tm_sec / 1000000.0;
}

}  // namespace

std::string profileKey(std::string key) {
  for (const char* root : {"HKEY_CURRENT_USER\\", "HKCU\\"}) {
    const std::string r = root;
    if (key.size() > r.size() && equalsIgnoreCase(key.substr(0, r.size()), r))
      key = key.substr(r.size());
  }
  return key;
}

OdString configKey(const std::string& profile) {
  return fromUtf8(profileKey(profile) + "\\Config\\");
}

HostEnvironment::HostEnvironment() : m_startJulian(localJulianNow()) {}

double HostEnvironment::getRealValue(OdDbDatabase*, const OdString& name) {
  if (name == L"CDATE") return calendarNow();
  if (name == L"DATE") return localJulianNow();
  if (name == L"TDCREATE" || name == L"TDUPDATE") return m_startJulian;
  if (name == L"TDINDWG" || name == L"TDUSRTIMER") return localJulianNow() - m_startJulian;
  return 0.0;
}

Host::Host(const HostOptions& options) : m_profile(fromUtf8(options.profile)) {
  odrxInitialize();
  if (!options.hive.empty()) sysvars::setHivePath(options.hive);
  if (options.dpi > 0) sysvars::setScreenDpi(options.dpi, options.dpi);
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
    m_drawings.m_drawing = m_drawing.get();
    m_drawings.m_store = m_drawingStore;
    if (!options.drawingFile.empty()) {
      try {
        m_drawing->readDxfFile(options.drawingFile);
      } catch (const OdError& e) {
        m_drawingFailure = toUtf8(e.description());
      }
    }
  }

  OrkaHostControl::setInterfacesAvailable(true);
  OrkaHostControl::setSysvarManager(OrkaHostControl::builtInSysvarManager());
  OrkaHostControl::setCurrentDatabase(m_drawing.get());
  InitVersionSysvars();
}

void Host::saveDrawing() {
  DxfDrawing* file = drawingFile();
  if (!file || !file->modified()) return;
  try {
    file->save();
  } catch (const OdError& e) {
    file->discard();
    throw Failure(kExitNotSaved, toUtf8(e.description()) + "; nothing saved");
  }
}

Host::~Host() {
  endReadView();
  OrkaHostControl::setCurrentDatabase(nullptr);
  OrkaHostControl::setSysvarManager(nullptr);
  OrkaHostControl::setInterfacesAvailable(false);
  IOrkaSessionVarPoll::setGlobalEnv(nullptr);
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

void Host::resetSessionStores() {
  IOrkaSessionVarPoll::InitializeDefaultPoll(m_processDatabase, &m_environment);
  if (m_drawingStore) m_drawingStore->initializeForDatabase(m_drawing, &m_environment);
}

void Host::beginReadView() {
  m_readView.emplace();
}

void Host::endReadView() {
  m_readView.reset();  // rolled back
}

void Host::forgetCachedRegistryValues() {
  IOrkaRegVarPoll::ReInitializePoll(m_profile, true, false);
}

}  // namespace tool

/*
 * Supplies the platform's shared globals, QA service, resource strings and interface getters, all
 * read from one lazily built HostState. The exported getters only read that state, and the
 * OrkaHostControl functions let a controlling caller set it, inspect what was published and put it
 * back to defaults. RkString and RkConstString report each construction and destruction, with the
 * object's address, through recordString. These events are kept only while recording is on, so a
 * caller can match every created string with its destruction.
 */
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

#include "host/HostControl.h"
#include "host/OrkaCommon.h"
#include "host/RkString.h"

namespace {

// Each field holds what one exported getter returns; the default member initializers are also what
// reset restores.
struct HostState {
  bool swallowNext = false;
  double systemMask = 0.0;
  double initialMask = 0.0;
  double currentMask = 0.0;
  // Starts from this build's pointer size (true for 8-byte pointers) until set64BitOS overrides
  // it.
  bool is64 = sizeof(void*) == 8;
  std::map<unsigned int, OdString> resources;
  bool qaEnabled = true;
  int qaReports = 0;
  IOrkaRegVarPollBase* regVarPoll = nullptr;
  // Every SetRegVarPollRT call in order, nulls and repeats included, while regVarPoll keeps only
  // the latest.
  std::vector<IOrkaRegVarPollBase*> regVarPollCalls;
  bool interfaces = false;
  IOrkaSysvarManager* sysvarManager = nullptr;
  IOrkaIOManager* ioManager = nullptr;
  IOrkaMainInternal* mainInternal = nullptr;
  bool recordStrings = false;
  std::vector<OrkaHostControl::StringEvent> stringEvents;
};

// Built on first use, so the module's static objects may call in while they load and
// unload, whatever the order of libraries.
HostState& state() {
  static HostState* s = new HostState;  // never destroyed: outlives every static user
  return *s;
}

// Constructors pass true and destructors false; nothing is kept while recording is off.
void recordString(bool constructed, const void* address) {
  HostState& s = state();
  if (s.recordStrings) s.stringEvents.push_back({constructed, address});
}

class QAService : public IOrkaQAToolsInternalInterface {
 public:
  // Always true: whether the service can be reached at all is decided in getQASystemService.
  bool isQAEnabled() override { return true; }
  void logText(const OdChar*) override {}
  void markTestPoint(const OdChar*) override {}
  // Each report bumps the counter that qaReportCount reads back.
  void reportRegVarPollReactorsLeft() override { ++state().qaReports; }
};

// The registry is an opaque handle; its address is all the getters need.
struct InterfaceRegistry {};
// Its address serves only as a non-null handle; it is never read through.
InterfaceRegistry gInterfaceRegistry;

// Null and empty text both give nullptr, so an empty RkString owns no buffer; otherwise it makes a
// new[] copy including the terminator, e.g. "ab" takes 3 OdChar. The owning RkString frees it with
// delete[].
OdChar* copyText(const OdChar* text) {
  if (!text || !*text) return nullptr;
  std::size_t n = std::wcslen(text) + 1;
  auto* copy = new OdChar[n];
  std::memcpy(copy, text, n * sizeof(OdChar));
  return copy;
}

}  // namespace

void OrkaSetSytemSharedGlobals::SetRegVarPollRT(IOrkaRegVarPollBase* poll) {
  state().regVarPoll = poll;
  state().regVarPollCalls.push_back(poll);
}

IOrkaRegVarPollBase* OrkaSharedGlobals::GetRegVarPollRT() {
  return state().regVarPoll;
}

// Read-and-clear: one setSwallowNextAnnouncement(true) yields true to exactly one later call.
bool OrkaSharedGlobals::GetRegSysvarReactorStateAndReset() {
  bool swallow = state().swallowNext;
  state().swallowNext = false;
  return swallow;
}

double OrkaSharedGlobals::GetSYSTEMAFFINITYMASK() {
  return state().systemMask;
}
double OrkaSharedGlobals::GetINITIALAFFINITYMASK() {
  return state().initialMask;
}
double OrkaSharedGlobals::GetCURRENTAFFINITYMASK() {
  return state().currentMask;
}

bool Is64BitOS() {
  return state().is64;
}

IOrkaQAToolsInternalInterface* getQASystemService() {
  static QAService service;
  // The static service always exists; disabling only makes callers receive null.
  return state().qaEnabled ? &service : nullptr;
}

OdString OrkaLoadResourceString(unsigned int id, const OdChar* fallback) {
  auto it = state().resources.find(id);
  return it != state().resources.end() ? it->second : OdString(fallback);
}

IOrkaInterfaces* getOrkaInterfaces() {
  // The handle is only tested for null by the getters below, so any non-null value works.
  return state().interfaces ? reinterpret_cast<IOrkaInterfaces*>(&gInterfaceRegistry) : nullptr;
}

// Each getter returns the configured pointer for any non-null handle, and null when there is no
// handle.
IOrkaSysvarManager* getSysvarManagerInterface(IOrkaInterfaces* interfaces) {
  return interfaces ? state().sysvarManager : nullptr;
}

IOrkaIOManager* getIOManagerInterface(IOrkaInterfaces* interfaces) {
  return interfaces ? state().ioManager : nullptr;
}

IOrkaMainInternal* getMainInternalInterface(IOrkaInterfaces* interfaces) {
  return interfaces ? state().mainInternal : nullptr;
}

// RkString

RkString::RkString() {
  recordString(true, this);
}
RkString::RkString(const OdChar* text) : m_text(copyText(text)) {
  recordString(true, this);
}
RkString::RkString(const OdString& text) : m_text(copyText(text.c_str())) {
  recordString(true, this);
}
RkString::RkString(const RkConstString& text) : m_text(copyText(text.c_str())) {
  recordString(true, this);
}
RkString::RkString(const RkString& other) : m_text(copyText(other.m_text)) {
  recordString(true, this);
}
// Takes the buffer and leaves other empty, so other's destructor frees nothing.
RkString::RkString(RkString&& other) noexcept : m_text(other.m_text) {
  other.m_text = nullptr;
  recordString(true, this);
}
RkString& RkString::operator=(const RkString& other) {
  if (this != &other) {
    // Copies before deleting, so a throwing allocation leaves this string unchanged.
    OdChar* copy = copyText(other.m_text);
    delete[] m_text;
    m_text = copy;
  }
  return *this;
}
RkString& RkString::operator=(RkString&& other) noexcept {
  if (this != &other) {
    delete[] m_text;
    m_text = other.m_text;
    other.m_text = nullptr;
  }
  return *this;
}
RkString::~RkString() {
  delete[] m_text;
  recordString(false, this);
}
// Counts wide characters; a string with no buffer has length 0.
int RkString::getLength() const {
  return m_text ? static_cast<int>(std::wcslen(m_text)) : 0;
}

RkConstString::RkConstString(const OdStringData* data) : m_data(data) {
  recordString(true, this);
}
RkConstString::~RkConstString() {
  recordString(false, this);
}

// Control surface

namespace OrkaHostControl {

void reset() {
  HostState& s = state();
  IOrkaRegVarPollBase* poll = s.regVarPoll;  // the loaded module's publication stands
  // Resources, QA counters, regVarPollCalls and recorded string events are all cleared here; only
  // regVarPoll survives.
  s = HostState();
  s.regVarPoll = poll;
}

void setSwallowNextAnnouncement(bool swallow) {
  state().swallowNext = swallow;
}

void setAffinityMasks(double system, double initial, double current) {
  state().systemMask = system;
  state().initialMask = initial;
  state().currentMask = current;
}

void set64BitOS(bool is64) {
  state().is64 = is64;
}

void setResourceString(unsigned int id, const OdString& text) {
  state().resources[id] = text;
}
void clearResourceStrings() {
  state().resources.clear();
}

void setQAServiceEnabled(bool enabled) {
  state().qaEnabled = enabled;
}
int qaReportCount() {
  return state().qaReports;
}

std::vector<IOrkaRegVarPollBase*> regVarPollCalls() {
  return state().regVarPollCalls;
}

void setInterfacesAvailable(bool available) {
  state().interfaces = available;
}
void setSysvarManager(IOrkaSysvarManager* manager) {
  state().sysvarManager = manager;
}
void setIOManager(IOrkaIOManager* manager) {
  state().ioManager = manager;
}
void setMainInternal(IOrkaMainInternal* main) {
  state().mainInternal = main;
}

void recordStringLifetimes(bool on) {
  state().recordStrings = on;
  // Switching on discards earlier events; switching off keeps them for stringLifetimes.
  if (on) state().stringEvents.clear();
}

std::vector<StringEvent> stringLifetimes() {
  return state().stringEvents;
}

}  // namespace OrkaHostControl

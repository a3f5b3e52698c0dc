// Control surface of the host stand-in, for tests and the command-line host: the
// switches and values a real host would own, and records of what the module did.
#pragma once

#include <vector>

#include "drawing/DbDatabase.h"
#include "drawing/OdString.h"
#include "host/HostExport.h"
#include "host/OrkaCommon.h"

namespace OrkaHostControl {

// Back to a fresh host: no interfaces, no resources, switches off, records empty.
HOST_API void reset();

HOST_API void setSwallowNextAnnouncement(bool swallow);
HOST_API void setAffinityMasks(double system, double initial, double current);
HOST_API void set64BitOS(bool is64);

HOST_API void setResourceString(unsigned int id, const OdString& text);
HOST_API void clearResourceStrings();

// With the service off, getQASystemService() returns null.
HOST_API void setQAServiceEnabled(bool enabled);
HOST_API int qaReportCount();

// Every SetRegVarPollRT call, in order.
HOST_API std::vector<IOrkaRegVarPollBase*> regVarPollCalls();

// The interface registry: off (getOrkaInterfaces() returns null) or on with whichever
// managers are set (null ones are absent).
HOST_API void setInterfacesAvailable(bool available);
HOST_API void setSysvarManager(IOrkaSysvarManager* manager);
HOST_API void setIOManager(IOrkaIOManager* manager);
HOST_API void setMainInternal(IOrkaMainInternal* main);

// The host's own variable manager, working by name through the drawing library on the
// current drawing (null: no drawing; drawing and session variables then have no value).
HOST_API IOrkaSysvarManager* builtInSysvarManager();
HOST_API void setCurrentDatabase(OdDbDatabase* database);
HOST_API OdDbDatabase* currentDatabase();

// Construction and destruction of RkString/RkConstString objects, by address, while
// recording is on.
struct StringEvent {
  bool constructed;
  const void* address;
};
HOST_API void recordStringLifetimes(bool on);
HOST_API std::vector<StringEvent> stringLifetimes();

}  // namespace OrkaHostControl

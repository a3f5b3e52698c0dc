// Export macro of the host stand-in.
#pragma once

#if defined(_WIN32)
#if defined(SYSVARS_HOST_BUILD)
#define HOST_API __declspec(dllexport)
#else
#define HOST_API __declspec(dllimport)
#endif
#else
#define HOST_API __attribute__((visibility("default")))
#endif

// Export macro of the Sysvars module.
#pragma once

#if defined(_WIN32)
#if defined(SYSVARS_BUILD)
#define SYSVARS_API __declspec(dllexport)
#else
#define SYSVARS_API __declspec(dllimport)
#endif
#else
#define SYSVARS_API __attribute__((visibility("default")))
#endif

// Export macro of the drawing-library stand-in.
#pragma once

#if defined(_WIN32)
#if defined(SYSVARS_DRAWING_BUILD)
#define DRAWING_API __declspec(dllexport)
#else
#define DRAWING_API __declspec(dllimport)
#endif
#else
#define DRAWING_API __attribute__((visibility("default")))
#endif

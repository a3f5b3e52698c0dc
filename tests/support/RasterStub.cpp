// A library that only carries a version, as the raster add-on does for the module.
#if defined(_WIN32)
#define RASTER_API __declspec(dllexport)
#else
#define RASTER_API __attribute__((visibility("default")))
#endif

extern "C" RASTER_API int sysvarsTestRasterVersion() {
  return 5;
}

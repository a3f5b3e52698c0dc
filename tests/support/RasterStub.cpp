extern "C" __attribute__((visibility("default"))) int sysvarsTestRasterVersion() {
  return 5;
}

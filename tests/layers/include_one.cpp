// Compiled only by the layer tests (tests/CMakeLists.txt): one header, named
// by HALVOR_HEADER, included in a target that links one layer's library.
#include HALVOR_HEADER

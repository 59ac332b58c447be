#include "qk_build.h"

// Which build this copy of the library is.
int qk_build_is_datapath() { return QK_BUILD_DATAPATH; }

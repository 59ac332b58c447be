// The one place where the two builds of the utility library differ.
// QK_DATAPATH is defined for the copy compiled into the data-path module.
#pragma once

#ifdef QK_DATAPATH
#define QK_BUILD_DATAPATH 1
#else
#define QK_BUILD_DATAPATH 0
#endif

// The module-wide state the switch hooks share with the module life cycle
// (qk_switch_hooks.h).
#include "switch/qk_switch_hooks.h"
#include "switch/qk_hostprop_ops.h"

vmk_ModuleID qssnetModId = VMK_INVALID_MODULE_ID;
vmk_HeapID qssnet_default_heap = VMK_INVALID_HEAP_ID;
vmk_LogComponent qssnetLog = VMK_INVALID_LOG_HANDLE;
vmk_CharDev qssnetDevHandle = VMK_INVALID_CHARDEV;
char qssnet_switch_uuid[QSSNET_SWITCH_UUID_LEN];

qk_hostprop_ops_t qk_hostprop_ops;

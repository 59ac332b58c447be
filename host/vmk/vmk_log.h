// Log components: named host-log writers of a module with a current level.
// vmk_LogLevel writes a line when its level is at most the component's
// current level; vmk_LogNoLevel always writes. The text goes to the host log
// file (vmk_hostlog.h) as formatted: callers name the component themselves.
// Lines of alert urgency are also counted (hsw_log_alerts).
#pragma once
#include <cstdarg>

#include "vmk_types.h"

typedef struct vmk_LogComponentInt *vmk_LogComponent;
#define VMK_INVALID_LOG_HANDLE ((vmk_LogComponent)0)

enum vmk_LogUrgency : int32_t {
    VMK_LOG_URGENCY_NORMAL = 0,
    VMK_LOG_URGENCY_WARNING = 1,
    VMK_LOG_URGENCY_ALERT = 2,
};

typedef struct vmk_LogProperties {
    vmk_Name name;
    vmk_ModuleID module;
    vmk_HeapID heap;
    int32_t defaultLevel;
} vmk_LogProperties;

HSW_HOST_API VMK_ReturnStatus vmk_LogRegister(const vmk_LogProperties *props, vmk_LogComponent *out);
HSW_HOST_API VMK_ReturnStatus vmk_LogUnregister(vmk_LogComponent comp);
HSW_HOST_API const char *vmk_LogGetName(vmk_LogComponent comp);
HSW_HOST_API int32_t vmk_LogGetCurrentLogLevel(vmk_LogComponent comp);
HSW_HOST_API VMK_ReturnStatus vmk_LogSetCurrentLogLevel(vmk_LogComponent comp, int32_t level);

HSW_HOST_API void vmk_LogLevel(vmk_LogComponent comp, int32_t urgency, int32_t level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
HSW_HOST_API void vmk_LogLevelV(vmk_LogComponent comp, int32_t urgency, int32_t level, const char *fmt,
                                va_list ap);
HSW_HOST_API void vmk_LogNoLevel(int32_t urgency, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
HSW_HOST_API void vmk_LogNoLevelV(int32_t urgency, const char *fmt, va_list ap);

HSW_HOST_API uint32_t hsw_log_component_count(void);
HSW_HOST_API uint64_t hsw_log_alerts(void);
// Lines written by vmk_LogLevel and vmk_LogNoLevel.
HSW_HOST_API uint64_t hsw_log_lines(void);

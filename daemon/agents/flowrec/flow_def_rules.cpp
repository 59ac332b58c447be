// The flow library's status texts, name and description rules, its
// messages and debug switches.
#include "flow_def_int.h"

#include <cctype>
#include <cstdarg>

uint32_t debug_config_flags;
uint32_t debug_buginf_flags;
char flow_def_enums_short_illegal_str[12];
const char *flow_def_enums_empty_str = "";
const uint32_t debug_config_flag_array[3] = {2, 1, 4};

namespace {

const char *const debug_string_array[3] = {"Flow Record standard debugging", "Flow Record error debugging",
                                           "Flow Record detailed debugging"};

}  // namespace

void fdef_msg(uint32_t flags, uint32_t bit, const char *format, ...)
{
    if (!(flags & bit))
        return;
    char text[128];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    qk_nf_agent_dbgs(bit == FLOW_DBG_FAILURE ? 1 : 0, "%s", text);
}

int flow_name_is_valid(const char *text)
{
    if (!text)
        return 0;
    size_t n = strnlen(text, FLOW_NAME_MAX + 1);
    if (n < 1 || n > FLOW_NAME_MAX)
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (!(isalnum(c) || c == ' ' || c == '@' || strchr("-_.()[]{}", c)))
            return 0;
    }
    return 1;
}

int flow_desc_is_valid(const char *text)
{
    if (!text)
        return 0;
    size_t n = strnlen(text, FLOW_DESC_MAX + 1);
    return n >= 1 && n <= FLOW_DESC_MAX;
}

uint32_t flow_strnlen(const char *text, uint32_t n)
{
    return text ? (uint32_t)strnlen(text, n) : 0;
}

const char *flow_status_to_string(int code)
{
    static const char *const texts[18] = {"Success",
                                          "Memory allocation failure",
                                          "Invalid arguments provided",
                                          "Object is in use",
                                          "Object was not found",
                                          "Routing Table was not found",
                                          "Already exists",
                                          "Overflow",
                                          "Unspecified failure",
                                          "Feature unsupported",
                                          "Permanent fields unsupported",
                                          "Field unsupported",
                                          "Two or more fields present which can not be used simultaneously",
                                          "Field subset not satisfied",
                                          "Too long",
                                          "No credit",
                                          "Stop",
                                          "Could not open socket."};
    return code >= 0 && code <= 17 ? texts[code] : "Invalid failure code";
}

int flow_def_debug_is_valid(uint32_t kind) { return kind <= 2; }

namespace {

int module_debug(uint32_t kind, bool on)
{
    if (!flow_def_debug_is_valid(kind))
        return 2;
    uint32_t bit = debug_config_flag_array[kind];
    debug_config_flags = on ? (debug_config_flags | bit) : (debug_config_flags & ~bit);
    debug_buginf_flags = fdef_message_flags(debug_config_flags);
    for (const qklist_element *e = fdef_master_list_made ? fdef_master_list.head : nullptr; e; e = e->next)
        fdef_set_master_debug(static_cast<flow_def_master_st *>(e->data), bit, on);
    return 0;
}

}  // namespace

int flow_def_debug_enable(uint32_t kind) { return module_debug(kind, true); }
int flow_def_debug_disable(uint32_t kind) { return module_debug(kind, false); }

void flow_def_debug_show(void)
{
    bool printed = false;
    if (debug_config_flags) {
        printf("\nFlow Record:");
        printed = true;
        for (uint32_t k = 0; k < 3; k++)
            if (debug_config_flags & debug_config_flag_array[k])
                printf("\n%s%s is on", "  ", debug_string_array[k]);
    }
    for (const qklist_element *e = fdef_master_list_made ? fdef_master_list.head : nullptr; e; e = e->next) {
        auto *m = static_cast<const flow_def_master_st *>(e->data);
        if (m->debug_cfg == debug_config_flags)
            continue;
        if (!printed)
            printf("\nFlow Record:");
        printed = true;
        printf("\n  Flow Record %s:", (const char *)m->name);
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t b = debug_config_flag_array[k];
            if ((m->debug_cfg & b) != (debug_config_flags & b))
                printf("\n%s%s is %s", "    ", debug_string_array[k], (m->debug_cfg & b) ? "on" : "off");
        }
    }
}

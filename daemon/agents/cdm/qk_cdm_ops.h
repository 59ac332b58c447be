// The data-path operations of the configuration download and apply, the
// port-channel manager and the static MAC agent, and the two call shapes
// most of them take: a u32 read back, a u32 handed in.
#pragma once
#include <cstdint>

#include "dpa_call.h"

enum : uint16_t {
    CDM_OP_GET_PORT_IF_INDEX = 27,
    CDM_OP_SET_PORT_IF_INDEX = 28,
    CDM_OP_ADD_BD_FT_ENTRY = 17,
    CDM_OP_REMOVE_BD_FT_ENTRY = 18,
    CDM_OP_GET_CARD_NUMBER = 54,
    CDM_OP_CREATE_PORT = 94,
    CDM_OP_DESTROY_PORT = 95,
    CDM_OP_GET_PORT_PC_ENTRY_INDEX = 122,
    CDM_OP_SET_PORT_PC_ENTRY_INDEX = 123,
    CDM_OP_GET_PORT_PC_LTL = 126,
    CDM_OP_PIXM_GLTL_SET_LLTL = 144,
    CDM_OP_SET_PC_LOAD_BALANCE_ALGO = 150,
    CDM_OP_PIXM_LLTL_GET_GLTL = 163,
    CDM_OP_GET_PORT_SUB_GRP_ID = 250,
    CDM_OP_SET_PORT_SUB_GRP_ID = 251,
    CDM_OP_SET_CHANNEL_NUMBER = 254,
    CDM_OP_GET_PORT_VETH_IF_INDEX = 281,
    CDM_OP_SET_PORT_VETH_IF_INDEX = 283,
    CDM_OP_BEACON_SET_CFG = 521,
    CDM_OP_SET_PORT_IFNAME = 527,
    CDM_OP_GET_HWBD_FOR_SWBD = 623,
    CDM_OP_APPLY_CONFIG_CHANGE = 790,
    CDM_OP_DELETE_DP_CONFIG = 791,
    CDM_OP_SET_PORT_STATUS = 795,
    CDM_OP_GET_PC_LTL_FROM_PPID = 796,
    CDM_OP_GET_PPID_FROM_LTL = 797,
    CDM_OP_PUSH_INTERFACE_OD = 801,
    CDM_OP_REMOVE_INTERFACE_OD = 802,
    CDM_OP_GET_PCE_IND_FROM_PPID = 804,
    CDM_OP_ALLOC_PC_FOR_PPID = 805,
    CDM_OP_REMOVE_PORT_FROM_CHANNEL = 807,
    CDM_OP_SET_PORT_PPID = 809,
    CDM_OP_DOWNLOAD_CONFIG = 819,
    CDM_OP_SET_PORT_LACP_STATE = 822,
    CDM_OP_DOWNLOAD_NW_CONFIG = 826,
    CDM_OP_SET_PORT_NW_GUID = 828,
    CDM_OP_DEL_PORT_L2_ENTRIES_FROM_ALL_BDS = 881,
    CDM_OP_SET_GLOBAL_CONFIG = 971,
    CDM_OP_FIND_PC_AND_UPDATE = 1032,
    CDM_OP_QWPA_SET_PC_MODE = 1083,
    CDM_OP_SET_PORT_CONNECT_REQUEST = 1120,
};

// LTL classes.
inline constexpr uint32_t CDM_LTL_UPLINK_FIRST = 18, CDM_LTL_UPLINK_LAST = 49;
inline constexpr uint32_t CDM_LTL_VETH_FIRST = 50, CDM_LTL_VETH_LAST = 1039;
inline constexpr uint32_t CDM_LTL_PC_FIRST = 1040, CDM_LTL_PC_LAST = 1047;
inline constexpr uint32_t CDM_PCE_NONE = 8;

inline bool cdm_is_uplink(uint32_t ltl) { return ltl >= CDM_LTL_UPLINK_FIRST && ltl <= CDM_LTL_UPLINK_LAST; }
inline bool cdm_is_veth(uint32_t ltl) { return ltl >= CDM_LTL_VETH_FIRST && ltl <= CDM_LTL_VETH_LAST; }
inline bool cdm_is_pc(uint32_t ltl) { return ltl >= CDM_LTL_PC_FIRST && ltl <= CDM_LTL_PC_LAST; }
// Virtual ports and the internal LTLs 6 and 16.
inline bool cdm_is_veth_like(uint32_t ltl) { return cdm_is_veth(ltl) || ltl == 6 || ltl == 16; }

// A u32 the data path writes back (the value given stays on failure): the status.
inline uint32_t cdm_dp_get_u32(uint16_t op, uint32_t key, uint32_t *out)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, out, sizeof *out, nullptr);
}
// A u32 the data path reads: the status.
inline uint32_t cdm_dp_set_u32(uint16_t op, uint32_t key, uint32_t value)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN, &value, sizeof value, nullptr);
}

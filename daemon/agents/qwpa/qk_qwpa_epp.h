// EPP profiles: the controller's endpoint profile of an EPG turned into an
// EPP spec and the EPG's port profile (items 12, 1, 2 and 67), the spec's
// configuration bitsets and their pool. Main thread only.
#pragma once
#include <cstdint>

#include "agents/qwpa/qk_qwpa_svc.h"
#include "opflex/sdk/opflex_model.h"

struct qk_profile_cfg;

// Classes and properties (global ids) of an EPP update.
enum : uint32_t {
    QK_QWPA_CLASS_FV_BD_DEF = 1871,
    QK_QWPA_GID_EPP_SW_MODE = 1735,       // fvEpP: "sw..." 1, other 2
    QK_QWPA_GID_EPPDEV_ALIAS = 951,       // opflexEppDevInfo: EPG alias
    QK_QWPA_GID_EPPDEV_ENCAP = 952,       // encapsulation: type, id
    QK_QWPA_GID_EPPDEV_GROUP = 15695,     // multicast group
    QK_QWPA_GID_EPPDEV_EPPDN = 18690,     // EPP DN
    QK_QWPA_GID_EPPDEV_HANDLE = 19126,    // request handle: sequence << 32 | ppid
    QK_QWPA_GID_EPPDEV_TIMESTAMP = 7,     // the controller's timestamp
    QK_QWPA_GID_BD_SEG = 1697,            // fvBDDef: segment id
    QK_QWPA_GID_BD_UNK_UCAST = 1696,      // unknown unicast: "flood" 0, "proxy" 1
    QK_QWPA_GID_BD_ARP_FLOOD = 1692,      // ARP flooding: "no" 0, "yes" 1
};

inline constexpr uint32_t QK_QWPA_CFG_BM_POOL_MAX = 64;

// Fills spec from the update's objects and takes its bitset: 0, or -1.
int qk_qwpa_build_epp_prof(const char *alias, const char *eppdn, uint64_t handle, uint64_t timestamp,
                           const void *dev_info, const void *epp_obj, const void *bd_def, qk_opflex_epp_spec *spec);
void qk_qwpa_set_epp_default_cfg(qk_opflex_epp_spec *spec);
// The EPP answer of a ppid entry: the profile made or updated, the waiting
// ports let go, the EPG record sent; the pending queue run.
int qk_qwpa_process_epp_prof_cb(qk_opflex_epp_spec *spec, uint32_t chan);
// Marks every item of the parse table in the bitset.
void qk_qwpa_get_all_config_bm(qk_qwpa_cfg_bm *bm);
void qk_opflex_print_epp_spec(const qk_opflex_epp_spec *spec);

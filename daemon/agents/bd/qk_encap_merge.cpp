// The encapsulation-profile item's change slots: a received port profile's
// service instances merged into the stored one, each stored instance and
// name marked with what changed, then the reconciliation acts on the marks.
#include <cstring>
#include <string>
#include <vector>

#include "bd_cfg.h"
#include "qk_bd_log.h"
#include "qk_bdagent.h"
#include "codec/qk_agent_heap.h"

namespace {

constexpr uint32_t PTR = sizeof(void *);

std::vector<std::string> names_of(qk_char_list_t *l)
{
    std::vector<std::string> out;
    for (const char *n = qk_char_list_find_next(l, nullptr); n; n = qk_char_list_find_next(l, n))
        out.emplace_back(n);
    return out;
}

uint32_t *flags_of(qk_char_list_t *l, const char *name)
{
    uint32_t *flags = nullptr;
    qk_char_list_get_data(l, name, &flags);
    return flags;
}

// Merges a received instance into the stored one with the same id; the
// received instance is freed.
void merge_inst(const char *fn, qk_serv_inst *st, qk_serv_inst *rx)
{
    bool st_shut = st->flags & QK_SERV_INST_SHUT, rx_shut = rx->flags & QK_SERV_INST_SHUT;
    if (st_shut && !rx_shut) {
        BD_LOG(QKDEBUG_DEBUG, "%s:, Existing serv_instance[%d] Activating\n", fn, (int)st->id);
        st->flags |= QK_SERV_INST_ACTIVATE | QK_SERV_INST_STATE_CHANGED;
    } else if (!st_shut && rx_shut) {
        BD_LOG(QKDEBUG_DEBUG, "%s:, Existing serv_instance[%d] Shutting\n", fn, (int)st->id);
        st->flags |= QK_SERV_INST_SHUT | QK_SERV_INST_STATE_CHANGED;
    }
    // Names compare whole, ignoring case: "web" is not "web-tier".
    for (const std::string &name : names_of(&st->encap_names)) {
        if (rx->encap_names.pool && qk_char_list_get_data(&rx->encap_names, name.c_str(), nullptr)) {
            if (uint32_t *f = flags_of(&rx->encap_names, name.c_str()))
                qk_heap_free(qk_agent_heap, f);
            qk_char_list_remove(&rx->encap_names, name.c_str());
            if (rx->num_encap_names)
                rx->num_encap_names--;
        } else if (uint32_t *f = flags_of(&st->encap_names, name.c_str())) {
            *f |= QK_SERV_INST_ENCAP_DEL;
            st->flags |= QK_SERV_INST_NAMES_CHANGED;
        }
    }
    if (rx->encap_names.pool && qk_char_list_count(&rx->encap_names)) {
        if (!st->encap_names.pool)
            qk_char_list_create_data(&st->encap_names, PTR, qk_encap_prof_name_mem_pool);
        for (const std::string &name : names_of(&rx->encap_names)) {
            uint32_t *f = flags_of(&rx->encap_names, name.c_str());
            if (f) {
                *f |= QK_SERV_INST_ENCAP_ADD;
                if (qk_char_list_add_data(&st->encap_names, name.c_str(), &f) == 0) {
                    st->num_encap_names++;
                    st->flags |= QK_SERV_INST_NAMES_CHANGED;
                } else {
                    BD_LOG(QKDEBUG_ERROR, "%s: serv_instance[%d] cannot take encap profile %s\n", fn, (int)st->id,
                           name.c_str());
                    qk_heap_free(qk_agent_heap, f);
                }
            }
            qk_char_list_remove(&rx->encap_names, name.c_str());
            if (rx->num_encap_names)
                rx->num_encap_names--;
        }
    }
    st->flags &= ~QK_SERV_INST_DIRTY;
    qk_free_serv_inst(rx);
}

}  // namespace

// A received profile that carries service instances is merged: the merge
// itself finds what changed.
int qk_is_encap_prof_changed(uint32_t oid_type, void *, qk_cfg_holder *holder)
{
    if (oid_type != CDM_OID_TYPE_PROFILE || !holder || !holder->cfg)
        return 0;
    auto *p = static_cast<qk_profile_cfg *>(holder->cfg);
    if (p->present[QK_CFG_ENCAP_PROFILE] && p->cfg.serv_inst_present)
        p->config_change[QK_CFG_ENCAP_PROFILE] = QK_CFG_OPER_ADD;
    return 0;
}

int qk_is_encap_prof_valid(qk_cfg_holder *) { return 0; }

int qk_copy_encap_profile_cfg(uint32_t, qk_cfg_for_dp_t *, void *) { return 0; }

int qk_encap_prof_copy_cfg_change(uint32_t oid_type, void *stored, void *received)
{
    const char *fn = __func__;
    if (!stored || !received) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid arg.\n", fn);
        return -1;
    }
    if (oid_type != CDM_OID_TYPE_PROFILE) {
        BD_LOG(QKDEBUG_ERROR, "%s: invalid OID TYPE.\n", fn);
        return -1;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    auto *sp = static_cast<qk_profile_cfg *>(stored), *rp = static_cast<qk_profile_cfg *>(received);
    qk_prof_intf_cfg *st = &sp->cfg, *rx = &rp->cfg;
    bool st_had = st->serv_inst_present != 0, rx_had = rx->serv_inst_present != 0;
    if (st_had)
        qk_mark_all_serv_inst_dirty(&st->serv_inst_list);
    for (uint32_t k = rx_had ? qk_int32_list_find_next(&rx->serv_inst_list, 0) : 0; k;
         k = qk_int32_list_find_next(&rx->serv_inst_list, k)) {
        qk_serv_inst *r = nullptr;
        qk_int32_list_get_data(&rx->serv_inst_list, k, &r);
        qk_int32_list_remove(&rx->serv_inst_list, k);
        if (rx->serv_inst_present)
            rx->serv_inst_present--;
        if (!r)
            continue;
        qk_serv_inst *s = nullptr;
        if (st->serv_inst_present && qk_int32_list_get_data(&st->serv_inst_list, k, &s) && s) {
            merge_inst(fn, s, r);
            continue;
        }
        if (!st->serv_inst_present && !st->serv_inst_list.pool)
            qk_int32_list_create_data(&st->serv_inst_list, PTR, qk_serv_inst_mem_pool);
        if (qk_int32_list_add_data(&st->serv_inst_list, k, &r) != 0) {
            BD_LOG(QKDEBUG_ERROR, "%s: serv_instance[%d] cannot be added\n", fn, (int)k);
            qk_free_serv_inst(r);
            continue;
        }
        st->serv_inst_present++;
        r->flags |= QK_SERV_INST_NEW;
        for (const std::string &name : names_of(&r->encap_names))
            if (uint32_t *f = flags_of(&r->encap_names, name.c_str()))
                *f |= QK_SERV_INST_ENCAP_ADD;
    }
    qk_update_pp_if_id_encap_config(CDM_OID_TYPE_PROFILE, sp);
    if (rx_had && rx->serv_inst_list.pool) {
        qk_int32_list_remove_entries(&rx->serv_inst_list);
        qk_int32_list_destroy(&rx->serv_inst_list);
        memset(&rx->serv_inst_list, 0, sizeof rx->serv_inst_list);
        rx->serv_inst_present = 0;
    }
    if (st_had && !st->serv_inst_present && st->serv_inst_list.pool) {
        qk_int32_list_destroy(&st->serv_inst_list);
        memset(&st->serv_inst_list, 0, sizeof st->serv_inst_list);
    }
    return 0;
}

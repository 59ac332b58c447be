// A port's IPv4 address configuration (the VTEP's netmask and gateway) and
// its loop-detection exemptions, with the card's count of exempt ports.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

enum : uint32_t { QK_IP_CFG_CLEAR = 0, QK_IP_CFG_FULL = 1, QK_IP_CFG_VTEP = 2 };

// LTLs 6, 16 and the virtual ports take these configurations.
bool qk_ipcfg_ltl_ok(uint32_t ltl)
{
    return ltl == 6 || ltl == 16 || qk_ltl_is_veth(ltl);
}

// An address as the agent gives it (network byte order) as a dotted quad.
void qk_ipcfg_quad(const void *addr, char *out, size_t size)
{
    const uint8_t *b = static_cast<const uint8_t *>(addr);
    snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// The address as a number, first byte most significant.
uint32_t qk_ipcfg_host(const void *addr)
{
    const uint8_t *b = static_cast<const uint8_t *>(addr);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

// Stores a new exemption word and keeps the card's count of exempt ports.
void qk_dis_loop_store(qk_port_entry_t *e, const void *cfg)
{
    uint32_t old_word = 0, new_word = 0;
    memcpy(&old_word, e->dis_loop_cfg, 4);
    memcpy(e->dis_loop_cfg, cfg, QK_DIS_LOOP_CFG_SIZE);
    memcpy(&new_word, e->dis_loop_cfg, 4);
    if (new_word && !old_word)
        qk_card_incr_vrrp_port_count();
    if (!new_word && old_word)
        qk_card_decr_vrrp_port_count();
}

const qk_dpa_op_impl qk_port_ipcfg_rows[] = {
    {836, "qk_set_port_ip_addr_cfg", nullptr, qk_set_port_ip_addr_cfg, nullptr, nullptr, QK_IP_ADDR_CFG_SIZE, 0},
    {837, "qk_get_port_ip_addr_cfg", nullptr, qk_get_port_ip_addr_cfg, nullptr, nullptr, QK_IP_ADDR_CFG_SIZE, 0},
    {665, "qk_set_port_dis_loop_cfg", nullptr, qk_set_port_dis_loop_cfg, nullptr, nullptr, QK_DIS_LOOP_CFG_SIZE, 0},
    {664, "qk_get_port_dis_loop_cfg", nullptr, qk_get_port_dis_loop_cfg, nullptr, nullptr, QK_DIS_LOOP_CFG_SIZE, 0},
};

}  // namespace

uint32_t qk_port_ipcfg_init(void)
{
    return qk_dpa_op_register(qk_port_ipcfg_rows, std::size(qk_port_ipcfg_rows)) == 0 ? 0 : 1;
}

void qk_port_ipcfg_exit(void)
{
    qk_dpa_op_unregister(qk_port_ipcfg_rows, std::size(qk_port_ipcfg_rows));
}

uint32_t qk_set_port_ip_addr_cfg(uint32_t ltl, void *cfg)
{
    if (!cfg) {
        QK_PTBL_LOG(QKDEBUG_WARNING, "%s: null arg for ip addr cfg\n", __func__);
        return QK_PT_INVALID;
    }
    const uint8_t *c = static_cast<const uint8_t *>(cfg);
    uint32_t flag = 0;
    memcpy(&flag, c, 4);
    if (flag == QK_IP_CFG_FULL) {
        QK_PTBL_LOG(QKDEBUG_WARNING, "%s: full ip addr cfg not allowed on non-QZGW ltl %u\n", __func__, ltl);
        return QK_PT_INVALID;
    }
    if (!qk_ipcfg_ltl_ok(ltl)) {
        QK_PTBL_LOG(QKDEBUG_WARNING, "%s: ip addr cfg not allowed on phy ltl %u\n", __func__, ltl);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_LOG(QKDEBUG_WARNING, "%s: failed to get port entry for ltl %u\n", __func__, ltl);
        return QK_PT_NOPORT;
    }
    char ip[16], mask[16], gw[16];
    qk_ipcfg_quad(c + 4, ip, sizeof ip);
    qk_ipcfg_quad(c + 8, mask, sizeof mask);
    qk_ipcfg_quad(c + 12, gw, sizeof gw);
    QK_PTBL_DBG("%s: setting ip flag %u for ltl %u\n", __func__, flag, ltl);
    QK_PTBL_DBG("%s: setting ip %s for ltl %u\n", __func__, ip, ltl);
    QK_PTBL_DBG("%s: setting netmask %s for ltl %u\n", __func__, mask, ltl);
    QK_PTBL_DBG("%s: setting gateway ip %s for ltl %u\n", __func__, gw, ltl);
    if (flag == QK_IP_CFG_CLEAR || flag == QK_IP_CFG_VTEP) {
        uint32_t words[6] = {0, 0, ltl, qk_ipcfg_host(c + 4), qk_ipcfg_host(c + 8), qk_ipcfg_host(c + 12)};
        uint8_t rec[QK_VTEP_REC_SIZE] = {};
        memcpy(rec, words, sizeof words);
        uint32_t rc = qk_porttable_ops.vxlan_set_vtep_mask_gw(ltl, rec);
        if (rc != 0)
            QK_PTBL_LOG(QKDEBUG_WARNING, "%s: %sing VTEP netmask & GW failed for ltl %u\n", __func__,
                        flag ? "Sett" : "Clear", ltl);
    }
    memcpy(e->ip_addr_cfg, c, QK_IP_ADDR_CFG_SIZE);
    qk_porttable_ops.feature_conflict_check(e->ltl);
    return QK_PT_OK;
}

uint32_t qk_get_port_ip_addr_cfg(uint32_t ltl, void *cfg)
{
    if (!cfg) {
        QK_PTBL_LOG(QKDEBUG_WARNING, "%s: NULL Arg for ip addr cfg.\n", __func__);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_LOG(QKDEBUG_WARNING, "%s: Failed to get port entry for LTL %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    memcpy(cfg, e->ip_addr_cfg, QK_IP_ADDR_CFG_SIZE);
    return QK_PT_OK;
}

uint32_t qk_set_port_dis_loop_cfg(uint32_t ltl, void *cfg)
{
    if (!cfg) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for disable-loop-detect cfg.\n", __func__);
        return QK_PT_INVALID;
    }
    if (!qk_ipcfg_ltl_ok(ltl)) {
        QK_PTBL_DBG("%s: dis-loop-detect not allowed on phy ltl %d\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_DBG("%s: Failed to get port entry for LTL %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    qk_dis_loop_store(e, cfg);
    qk_porttable_ops.feature_conflict_check(e->ltl);
    return QK_PT_OK;
}

uint32_t qk_get_port_dis_loop_cfg(uint32_t ltl, void *cfg)
{
    if (!cfg) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s:NULL Arg for disable-loop-detect cfg.\n", __func__);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    memcpy(cfg, e->dis_loop_cfg, QK_DIS_LOOP_CFG_SIZE);
    return QK_PT_OK;
}

// Clears the exemption also of an entry already marked invalid (the port's
// destruction invalidates the entry before it clears the features), so the
// card's count of exempt ports comes down with it. The result is op 665's
// (0 for an invalidated entry cleared here).
uint32_t qk_clear_port_dis_loop_cfg(uint32_t ltl)
{
    static const uint8_t zero[QK_DIS_LOOP_CFG_SIZE] = {};
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e || !qk_ipcfg_ltl_ok(ltl))
        return qk_set_port_dis_loop_cfg(ltl, const_cast<uint8_t *>(zero));
    if (qk_port_ld(e->valid))
        return qk_set_port_dis_loop_cfg(ltl, const_cast<uint8_t *>(zero));
    qk_dis_loop_store(e, zero);
    return QK_PT_OK;
}

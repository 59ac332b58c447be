// Copy and apply functions of the DHCP snooping, ARP inspection, IP source
// guard and port IP address attributes. The snooping values are pushed to
// the snooping data path on every apply (no change test, its answer not
// looked at); the IP address goes to the port table.
#include <cstring>

#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_attr.h"
#include "dhcp/qk_dhcp.h"
#include "card/qk_card.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"

namespace {

// Attribute numbers as used in the download record's change array and in the entries' present
// marks. The copy function is looked up by that index, so a number here has to match it, or the
// delete test would look at another attribute.
constexpr uint32_t QK_ATTR_DHCP_TRUST = 43, QK_ATTR_DHCP_RATE = 44, QK_ATTR_DAI_TRUST = 45, QK_ATTR_DAI_RATE = 46,
                   QK_ATTR_IPSG = 47, QK_ATTR_IP_ADDR = 55;
// Each default serves twice: a delete stores it in the entry, and the apply functions use it when
// neither the interface nor the profile sets the attribute.
constexpr uint32_t QK_DHCP_RATE_DEFAULT = 10000, QK_DAI_RATE_DEFAULT = 15, QK_DAI_INTERVAL_DEFAULT = 5;

// One single-valued snooping attribute.
struct qk_dhcps_attr {
    // The attribute number, used to ask whether a record deletes it or a configuration sets it.
    // The kind below is a separate numbering, passed only to the snooping data path.
    uint32_t id;
    uint32_t kind;
    // A pointer to member, so that one row serves the record's destination on copy as well as the
    // interface's and the profile's values on apply.
    uint32_t qk_intf_cfg_vals_t::*field;
    size_t rec;             // offset of the u32 in the download record
    uint32_t fallback;      // delete and apply default
    bool value2;            // the value goes in the second argument
    const char *copy_trace;
    const char *default_trace;
    const char *value_trace;
};

const qk_dhcps_attr qk_dhcp_trust = {QK_ATTR_DHCP_TRUST,
                                     QK_DHCPS_DHCP_TRUST,
                                     &qk_intf_cfg_vals_t::dhcp_trust,
                                     offsetof(qk_cfg_for_dp_t, dhcp_trust),
                                     0,
                                     false,
                                     "%s: dhcp_trust: src: %d, dst: %d\n",
                                     "%s: default dhcp_trust for ltl %d\n",
                                     "%s: dhcp_trust %d \n"};
// The only row whose value travels in the second argument and whose default is not 0: an
// unconfigured port is given 10000.
const qk_dhcps_attr qk_dhcp_rate = {QK_ATTR_DHCP_RATE,
                                    QK_DHCPS_DHCP_RATE,
                                    &qk_intf_cfg_vals_t::dhcp_rate,
                                    offsetof(qk_cfg_for_dp_t, dhcp_rate),
                                    QK_DHCP_RATE_DEFAULT,
                                    true,
                                    "%s: dhcp_rate: src: %d, dst: %d\n",
                                    "%s: default dhcp_rate for ltl %d\n",
                                    "%s: dhcp_rate %d \n"};
const qk_dhcps_attr qk_dai_trust = {QK_ATTR_DAI_TRUST,
                                    QK_DHCPS_DAI_TRUST,
                                    &qk_intf_cfg_vals_t::dai_trust,
                                    offsetof(qk_cfg_for_dp_t, dai_trust),
                                    0,
                                    false,
                                    "%s: dai_trust: src: %d, dst: %d\n",
                                    "%s: default dai_trust for ltl %d\n",
                                    "%s: dai_trust %d \n"};
const qk_dhcps_attr qk_ipsg = {QK_ATTR_IPSG,
                               QK_DHCPS_IPSG,
                               &qk_intf_cfg_vals_t::ipsg_enable,
                               offsetof(qk_cfg_for_dp_t, ipsg_enable),
                               0,
                               false,
                               "%s: ipsg_enable: src: %d, dst: %d\n",
                               "%s: default ipsg_enable for ltl %d\n",
                               "%s: ipsg_enable %d \n"};

// Reads the field through memcpy because the offset gives only a byte address; the read then asks
// nothing of the field's alignment. The offset has to name a field of four bytes.
uint32_t qk_rec_u32(const qk_cfg_for_dp_t *cfg, size_t offset)
{
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(cfg) + offset, sizeof v);
    return v;
}

int32_t qk_dhcps_copy(const qk_dhcps_attr &a, qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg,
                      const char *function)
{
    if (!qk_cfg_copy_ok(vals, cfg, function))
        return -1;
    QK_CFG_DBG("%s:%d [E]\n", function, __LINE__);
    // Read even for a delete, so that the trace can show what the record carried next to what was
    // stored. A deleted rate with 300 in the record traces src 300, dst 10000.
    const uint32_t src = qk_rec_u32(cfg, a.rec);
    vals->*a.field = qk_cfg_deleted(cfg, a.id) ? a.fallback : src;
    QK_CFG_DBG(a.copy_trace, function, src, vals->*a.field);
    QK_CFG_DBG("%s:%d [X]\n", function, __LINE__);
    return 0;
}

// Pushes one value by precedence: the interface's own, else the profile's, else the row's default.
// For the DHCP rate, with nothing on the interface and 200 in the profile, the call is (kind, ltl,
// 0, 200, 0); with neither it is (kind, ltl, 0, 10000, 0). A trust value of 1 goes out as (kind,
// ltl, 1, 0, 0).
int32_t qk_dhcps_apply(const qk_dhcps_attr &a, qk_port_entry_t *port, const qk_intf_cfg_t *prof,
                       const qk_intf_cfg_t *intf, const char *function)
{
    if (!qk_cfg_apply_ok(port, prof, intf, function, "%s: invalid args\n"))
        return -1;
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s:%d [E]\n", function, __LINE__);
    QK_CFG_DBG("%s: ltl %d\n", function, ltl);
    uint32_t value = a.fallback;
    // The interface is asked first and ends the search, so a value of 0 set there still overrides
    // a non-zero one in the profile.
    if (qk_cfg_sets(intf, a.id)) {
        if (a.id != QK_ATTR_DAI_TRUST)
            QK_CFG_DBG("%s: override exists for ltl %d\n", function, ltl);
        value = intf->vals.*a.field;
    } else if (qk_cfg_sets(prof, a.id)) {
        value = prof->vals.*a.field;
    } else {
        QK_CFG_DBG(a.default_trace, function, ltl);
    }
    QK_CFG_DBG(a.value_trace, function, value);
    if (a.value2)
        qk_set_dhcps_config(a.kind, ltl, 0, value, 0);
    else
        qk_set_dhcps_config(a.kind, ltl, value, 0, 0);
    QK_CFG_DBG("%s:%d [X]\n", function, __LINE__);
    return 0;
}

// A virtual port that is none of the system's own: not the L3-control port,
// not pinned to an uplink, carrying no system VLAN, and none of the
// supervisor's interfaces.
bool qk_dhcps_ordinary_vport(qk_port_entry_t *port)
{
    const uint32_t ltl = port->ltl;
    // The cheapest test comes first and also bounds the rest: a port outside the virtual range is
    // never ordinary, whatever its other settings.
    if (ltl < QK_VETH_LTL_FIRST || ltl > QK_VETH_LTL_LAST)
        return false;
    uint32_t l3 = 0;
    // The answer counts only when the lookup returned 0; otherwise l3 keeps its initial 0 and the
    // port is not compared with it.
    if (qk_get_card_l3_ctrl_ltl(0, &l3) == 0 && l3 == ltl)
        return false;
    // Pinning in either of the two port information blocks is enough to make it a system port.
    if (port->priv_info.veth_pinning || port->cp_info.veth_pinning)
        return false;
    if (qk_check_if_any_sys_vlan(port))
        return false;
    return ltl != qk_get_card_stby_cpm_lveth() && ltl != qk_get_card_pri_cpm_mgmt_lveth() &&
           ltl != qk_get_card_pri_cpm_pkt_lveth();
}

}  // namespace

int32_t qk_dp_copy_dhcps_dhcp_trust_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_dhcps_copy(qk_dhcp_trust, vals, cfg, __func__);
}

int32_t qk_dp_copy_dhcps_dhcp_rate_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_dhcps_copy(qk_dhcp_rate, vals, cfg, __func__);
}

int32_t qk_dp_copy_dhcps_dai_trust_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_dhcps_copy(qk_dai_trust, vals, cfg, __func__);
}

int32_t qk_dp_copy_dhcps_ipsg_enable_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_dhcps_copy(qk_ipsg, vals, cfg, __func__);
}

// Written out instead of using a table row, because this attribute carries two values, the rate
// and its interval, and a row describes one.
int32_t qk_dp_copy_dhcps_dai_rate_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s:%d [E]\n", __func__, __LINE__);
    const uint32_t rate = cfg->dai_rate, interval = cfg->dai_interval;
    // Rate and interval change as a pair: a delete stores 15 and 5 even if the record holds other
    // numbers, so a default rate never runs with a leftover interval.
    if (qk_cfg_deleted(cfg, QK_ATTR_DAI_RATE)) {
        vals->dai_rate = QK_DAI_RATE_DEFAULT;
        vals->dai_interval = QK_DAI_INTERVAL_DEFAULT;
    } else {
        vals->dai_rate = rate;
        vals->dai_interval = interval;
    }
    QK_CFG_DBG("%s: rate src/dst %d/%d, interval src/dst %d/%d\n", __func__, rate, vals->dai_rate, interval,
               vals->dai_interval);
    QK_CFG_DBG("%s:%d [X]\n", __func__, __LINE__);
    return 0;
}

int32_t qk_dp_copy_ip_addr(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    // The length is that of the entry's array in both branches, so a delete clears the whole
    // address and no part of an earlier one remains.
    if (qk_cfg_deleted(cfg, QK_ATTR_IP_ADDR))
        memset(vals->ip_addr, 0, sizeof vals->ip_addr);
    else
        memcpy(vals->ip_addr, reinterpret_cast<const uint8_t *>(cfg) + offsetof(qk_cfg_for_dp_t, ip_addr),
               sizeof vals->ip_addr);
    return 0;
}

int32_t qk_dp_apply_dhcps_dhcp_trust_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_dhcps_apply(qk_dhcp_trust, port, prof, intf, __func__);
}

int32_t qk_dp_apply_dhcps_dhcp_rate_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_dhcps_apply(qk_dhcp_rate, port, prof, intf, __func__);
}

int32_t qk_dp_apply_dhcps_dai_trust_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_dhcps_apply(qk_dai_trust, port, prof, intf, __func__);
}

int32_t qk_dp_apply_dhcps_ipsg_enable_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_dhcps_apply(qk_ipsg, port, prof, intf, __func__);
}

int32_t qk_dp_apply_dhcps_dai_rate_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__, "%s: invalid args\n"))
        return -1;
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s:%d [E]\n", __func__, __LINE__);
    QK_CFG_DBG("%s: ltl %d\n", __func__, ltl);
    // Three sources in rising precedence: the defaults 15 and 5, then 0 and 0 for a system port,
    // then whatever the interface or profile configures.
    uint32_t rate = QK_DAI_RATE_DEFAULT, interval = QK_DAI_INTERVAL_DEFAULT;
    if (!qk_dhcps_ordinary_vport(port)) {
        QK_CFG_DBG("%s: system ltl %d\n", __func__, ltl);
        rate = interval = 0;
    }
    // Comes after the system port test on purpose of precedence: a configured rate replaces the
    // zeros too. A system port without configuration gets (0, 0, 0), an ordinary one (0, 15, 5),
    // and either one configured with 50 and 2 gets (0, 50, 2).
    if (const qk_intf_cfg_t *src = qk_cfg_pick(prof, intf, QK_ATTR_DAI_RATE)) {
        rate = src->vals.dai_rate;
        interval = src->vals.dai_interval;
    } else {
        QK_CFG_DBG("%s: set default for ltl %d\n", __func__, ltl);
    }
    QK_CFG_DBG("%s: rate %d, interval %d\n", __func__, rate, interval);
    qk_set_dhcps_config(QK_DHCPS_DAI_RATE, ltl, 0, rate, interval);
    QK_CFG_DBG("%s:%d [X]\n", __func__, __LINE__);
    return 0;
}

int32_t qk_dp_apply_ip_addr(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    // Stays zero when neither configuration sets an address, so the port table is then written
    // with zeros and an address applied earlier does not linger.
    uint32_t words[4] = {0, 0, 0, 0};
    if (const qk_intf_cfg_t *src = qk_cfg_pick(prof, intf, QK_ATTR_IP_ADDR))
        memcpy(words, src->vals.ip_addr, sizeof words);
    // Unlike the snooping calls above, the port table's answer is kept: a failure is logged and
    // handed back to the caller.
    uint32_t rc = qk_set_port_ip_addr_cfg(port->ltl, words);
    if (rc != 0)
        QK_CFG_ERR("%s: ip address cfg failure\n", __func__);
    return (int32_t)rc;
}

// The switch-state hook (qk_switch_state.h): the switch comes and goes with
// the host's distributed switch, its configuration text is applied, and the
// table of physical NICs is built when it is created.
#include <cstdio>
#include <cstring>

#include <hsw/qkdebug_level.h>
#include <hsw/qvs_trq_prop.h>

#include "agent/qk_dpa_ops.h"
#include "hostprop/qk_hostprop.h"
#include "card/qk_card.h"
#include "hostport/qk_hostport.h"
#include "portev/qk_port_bind.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostdata/qk_host_data.h"
#include "switch/qk_switch_hooks.h"
#include "switch/qk_switch_log.h"
#include "switchstate/qk_switch_state.h"
#include "uplink/qk_uplink_lacp.h"

namespace {

// Builds pnic_array from the card's NIC list.
void qssnet_create_pnic_index_table(void)
{
    const char *fn = "qssnet_create_pnic_index_table";
    memset(&pnic_array, 0, sizeof(pnic_array));
    memset(&pnic_array_hd, 0, sizeof(pnic_array_hd));
    for (uint32_t i = 0; i < QK_NUM_PHYS_PORTS; i++) {
        pnic_array.entry[i].phys_slot = QK_PNIC_NO_SLOT;
        pnic_array_hd.entry[i].phys_slot = QK_PNIC_NO_SLOT;
    }
    uint32_t nics = 0;
    qk_get_port_pnic_count(0, &nics);
    for (uint32_t index = 0; index < nics; index++) {
        qk_pnic_record_t rec;
        memset(&rec, 0, sizeof(rec));
        uint32_t size = sizeof(rec);
        if (qk_get_port_pnic_name(index, &rec, &size) != 0) {
            QK_SW_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Failed setting card nic QK_CARD_INFO_MEMORY\n", fn);
            memset(&rec, 0, sizeof(rec));
        }
        rec.name[QK_PNIC_RECORD_NAME_LEN - 1] = 0;
        qk_pnic_entry_t *e = &pnic_array.entry[pnic_array.count];
        snprintf(e->name, sizeof(e->name), "%s", rec.name);
        e->phys_slot = QK_PNIC_NO_SLOT;
        size_t len = strlen(e->name);
        bool is_cdn_nic = false;
        uint32_t number = 0;
        if (len > 5) {
            for (size_t c = 5; c < len; c++) {
                if (e->name[c] < '0' || e->name[c] > '9') {
                    is_cdn_nic = true;
                    break;
                }
                number = number > 1000000 ? number : number * 10 + (uint32_t)(e->name[c] - '0');
            }
        }
        if (is_cdn_nic) {
            use_pnic_host_opaque_data = 1;
        } else if (number >= QK_NUM_PHYS_PORTS) {
            QK_SW_LOG(QKDEBUG_LOG,
                      "PLFMESX_INTERNAL_WARN qk_pci: %s: Nicname is > vmnic%d. Assign phys slot from end\n", fn,
                      (int)number);
            use_pnic_host_opaque_data = 1;
        } else {
            e->phys_slot = number;
        }
        pnic_array.count++;
        if (pnic_array.count > QK_NUM_PHYS_PORTS - 1) {
            QK_SW_LOG(QKDEBUG_LOG,
                      "PLFMESX_VMW_WARN qk_pci: %s : System has reached%d Physical Nics. Not Processing "
                      "furtherintfs.\n",
                      fn, (int)pnic_array.count);
            break;
        }
    }
}

int32_t qssnet_switch_created(qvs_switchstate_t *record)
{
    const char *fn = "qvs_switch_state";
    QK_SW_LOG(QKDEBUG_NOTICE, "qssnet switch %s created\n", record->name);
    snprintf(qssnet_switch_uuid, sizeof(qssnet_switch_uuid), "%.*s", (int)(QSSNET_SWITCH_UUID_LEN - 1),
             record->uuid);
    if (qvs_register_dvs_props(record->portset) != 0) {
        QK_SW_LOG(QKDEBUG_WARNING, "%s: DVS props registration failed.\n", fn);
        return -1;
    }
    if (vmk_ModuleIncUseCount(qssnetModId) != VMK_OK) {
        QK_SW_LOG(QKDEBUG_ERROR, "Unable to increase module use count for qssnet\n");
        // The switch is not created: its properties go again.
        qvs_unregister_dvs_props();
        return -1;
    }
    uint32_t up = 1;
    qk_set_card_dvs_status(0, &up);
    qssnet_create_pnic_index_table();
    if (use_pnic_host_opaque_data == 1)
        qkplatform_update_host_data();
    return 0;
}

int32_t qssnet_switch_destroyed(void)
{
    QK_SW_LOG(QKDEBUG_NOTICE, "qssnet switch destroyed\n");
    qk_switch_data_cleanup();
    uint32_t down = 0;
    qk_set_card_dvs_status(0, &down);
    qk_dvs_status_changed(0);
    qvs_unregister_dvs_props();
    for (uint32_t ltl = QK_LTL_FIRST_PHYSICAL; ltl <= QK_LTL_LAST_PHYSICAL; ltl++)
        qk_destroy_switch_port(ltl, QK_PORT_TYPE_UPLINK);
    for (uint32_t ltl = QK_LTL_FIRST_VETH; ltl <= QK_LTL_LAST_VETH; ltl++)
        qk_destroy_switch_port(ltl, QK_PORT_TYPE_VETH);
    qk_lacp_db_init();
    qk_datapath_card_domain_id_changed(0);
    uint32_t domain = 0;
    qk_set_card_domain(0, &domain);
    uint32_t len = 0;
    qk_set_card_switch_alias(0, "", &len);
    memset(qssnet_switch_uuid, 0, sizeof(qssnet_switch_uuid));
    qk_card_clear_card_info();
    vmk_ModuleDecUseCount(qssnetModId);
    return 0;
}

int32_t qssnet_switch_config(qvs_switchstate_t *record)
{
    const char *fn = "qvs_switch_state";
    QK_SW_LOG(QKDEBUG_NOTICE, "qssnet new switch %s configuration\n", record->name);
    uint32_t rc = qssnet_switch_data_update(1, record->config, record->length);
    if (rc == 3) {
        QK_SW_LOG(QKDEBUG_INFO, "%s: Switch config data has not changed, not applying\n", fn);
        return 0;
    }
    if (rc != 0) {
        QK_SW_LOG(QKDEBUG_WARNING, "%s: Switch config data was not applied. Error: %d.\n", fn, (int)rc);
        return -1;
    }
    for (uint32_t s = 0; s < QK_NUM_PHYS_PORTS; s++) {
        const qk_phys_port_entry_t *e = &qk_phys_port_table[s];
        if (e->in_use == 1 && e->pg_name[0]) {
            QK_SW_LOG(QKDEBUG_DEBUG, "%s: Updating port %d pgName %s\n", fn, (int)e->ltl, e->pg_name);
            qssnet_port_pg_data_update(QK_LTL_FIRST_PHYSICAL + s, e->pg_name);
        }
    }
    int32_t n = __atomic_load_n(&qk_veth_port_limit, __ATOMIC_RELAXED);
    for (int32_t s = 0; s < n && s < (int32_t)QK_NUM_VETH_PORTS; s++) {
        const qk_dev_rec_hdr_t *h = &qk_veth_entry((uint32_t)s)->hdr;
        if (h->in_use == 1 && h->pg_name[0]) {
            QK_SW_LOG(QKDEBUG_DEBUG, "%s: Updating veth port %d pgName %s\n", fn, (int)h->ltl, h->pg_name);
            qssnet_port_pg_data_update(QK_LTL_FIRST_VETH + (uint32_t)s, h->pg_name);
        }
    }
    return 0;
}

uint32_t qk_text_len_with_zero(const char *text)
{
    return text ? (uint32_t)strlen(text) + 1 : 0;
}

int32_t qssnet_switch_alias(qvs_switchstate_t *record)
{
    QK_SW_LOG(QKDEBUG_NOTICE, "qssnet new switch %s alias\n", record->name);
    uint32_t len = qk_text_len_with_zero(record->config);
    if (record->config)
        qk_set_card_switch_name(0, record->config, &len);
    len = qk_text_len_with_zero(record->name);
    qk_set_card_switch_alias(0, record->name, &len);
    char uuid[sizeof(record->uuid) + 1];
    memcpy(uuid, record->uuid, sizeof(record->uuid));
    uuid[sizeof(record->uuid)] = 0;
    len = qk_text_len_with_zero(uuid);
    qk_set_card_switch_uuid(0, uuid, &len);
    return 0;
}

}  // namespace

int32_t qvs_switch_state(uint32_t event, qvs_switchstate_t *record)
{
    if (!record || !record->name) {
        QK_SW_LOG(QKDEBUG_WARNING, "qvs_switch_state %d failed with NULL switchname\n", (int)event);
        return -1;
    }
    QK_SW_LOG(QKDEBUG_DEBUG, "%s: switch %s\n", "qvs_switch_state", record->name);
    if (record->config)
        QK_SW_LOG(QKDEBUG_DEBUG, "%s: config %.100s\n", "qvs_switch_state", record->config);
    switch (event) {
    case QVS_SWITCH_CREATED:
        return qssnet_switch_created(record);
    case QVS_SWITCH_DESTROYED:
        return qssnet_switch_destroyed();
    case QVS_SWITCH_CONFIG_CHANGED:
        return qssnet_switch_config(record);
    case QVS_SWITCH_NAME_CHANGED:
        return qssnet_switch_alias(record);
    default:
        return 0;
    }
}

int32_t qssnet_async_event_hook(uint32_t state)
{
    return (int32_t)qk_card_set_async_event_state(0, &state);
}

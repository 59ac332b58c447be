// The 39 agents of the daemon, started in this order by dpa_module_do_init.
// Each start returns 0 or non-zero; each stop undoes its start. Each agent
// declares its start and stop in its own header (daemon/agents/).
#pragma once

// clang-format off
#define DPA_AGENT_LIST(X) \
    X(qk_sample_agent_init, qk_sample_agent_exit, 34, "sample agent") \
    X(qk_notify_agent_init, qk_notify_agent_exit, 33, "data-path notification dispatcher") \
    X(qk_mping_agent_init, qk_mping_agent_exit, 32, "ping-test agent") \
    X(qk_port_agent_init, qk_port_agent_exit, 30, "port agent") \
    X(qk_l2_agent_init, qk_l2_agent_exit, 29, "L2 agent") \
    X(qk_pixm_agent_init, qk_pixm_agent_exit, 28, "port-index-map agent") \
    X(qk_pfm_agent_init, qk_pfm_agent_exit, 27, "platform-manager agent") \
    X(qk_inb_agent_init, qk_inb_agent_exit, 26, "inband agent") \
    X(qk_pdl_agent_init, qk_pdl_agent_exit, 25, "policy-download agent") \
    X(qk_tableagent_init, qk_tableagent_exit, 24, "table agent") \
    X(qk_vtracker_agent_init, qk_vtracker_agent_exit, 20, "tracker agent") \
    X(qk_acl_agent_init, qk_acl_agent_exit, 23, "ACL agent") \
    X(qk_acllog_agent_init, qk_acllog_agent_exit, 40, "ACL-logging agent") \
    X(qk_cga_agent_init, qk_cga_agent_exit, 47, "cloud-gateway relay") \
    X(qk_qos_agent_init, qk_qos_agent_exit, 22, "QoS agent") \
    X(qk_l2mcast_agent_init, qk_l2mcast_agent_exit, 21, "multicast agent") \
    X(qk_span_agent_init, qk_span_agent_exit, 19, "SPAN agent") \
    X(qk_nf_agent_init, qk_nf_agent_exit, 35, "NetFlow agent") \
    X(qk_syslog_agent_init, qk_syslog_agent_exit, 36, "syslog agent") \
    X(qk_cpmdbg_agent_init, qk_cpmdbg_agent_exit, 37, "remote debug-command agent") \
    X(qk_dhcps_agent_init, qk_dhcps_agent_exit, 18, "DHCP snooping agent") \
    X(qk_vsim_agent_init, qk_vsim_agent_exit, 16, "service-zone agent") \
    X(qk_ipdb_agent_init, qk_ipdb_agent_exit, 15, "IP database agent") \
    X(qk_lisp_agent_init, qk_lisp_agent_exit, 8, "LISP agent") \
    X(qk_vns_sdp_agent_init, qk_vns_sdp_agent_exit, 38, "service data-path agent") \
    X(qk_lacp_agent_init, qk_lacp_agent_exit, 6, "LACP agent") \
    X(qk_evb_agent_init, qk_evb_agent_exit, 4, "EVB agent") \
    X(qk_ccheck_init, qk_ccheck_exit, 3, "consistency checker") \
    X(qk_ztg_agent_init, qk_ztg_agent_exit, 5, "security-group agent") \
    X(qk_vxlan_init, qk_vxlan_exit, 2, "VXLAN agent") \
    X(qk_heap_agent_init, qk_heap_agent_exit, 39, "heap-statistics agent") \
    X(qk_vns_agent_init, qk_vns_agent_exit, 43, "service-chaining configuration agent") \
    X(qk_bd_agent_init, qk_bd_agent_exit, 42, "bridge-domain and VLAN agent") \
    X(qk_cdm_agent_init, qk_cdm_agent_exit, 41, "configuration distribution agent") \
    X(qk_ft_agent_init, qk_ft_agent_exit, 45, "static-MAC agent") \
    X(qk_pcm_agent_init, qk_pcm_agent_exit, 44, "port-channel manager agent") \
    X(qk_port_sec_agent_init, qk_port_sec_agent_exit, 49, "port-security agent") \
    X(qk_qwpa_agent_init, qk_qwpa_agent_exit, 50, "OpFlex policy agent") \
    X(qk_knp_agent_init, qk_knp_agent_exit, 51, "discovery agent")
// clang-format on


// The access lists through their operation rows in the loaded data path of
// the in-process test host (a switch with an uplink and two vNICs), with a
// builder of HiCuts TLV records (big-endian, as the wire format is written)
// and the calls of a configuration session.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "dvs/dvs_prop.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "test_host.h"
#include "vmk/vmk.h"

#include "hicuts_tlv.h"

class AclOps : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    // The LTLs of the two vNICs.
    static uint32_t vm[2];

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        ASSERT_EQ(dvs_switch_create("orvalis_tarrow_480q", "dvsacl", 64, "48 48 48 48"), VMK_OK);
        const char *names[3] = {"vmnic0", "vm1.eth0", "vm2.eth0"};
        for (uint8_t i = 0; i < 3; i++) {
            dvs_port_config c;
            c.name = names[i];
            c.uplink = i == 0;
            const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x95, 0x00, (uint8_t)(i + 1)};
            memcpy(c.mac, mac, 6);
            c.port_group = i == 0 ? "pg-up" : "pg-vm";
            if (i) {
                c.dvport = std::to_string(300 + i);
                c.vm_bios_uuid = "4295-00-" + std::to_string(i);
            }
            vmk_SwitchPortID id = 0;
            std::string err;
            ASSERT_EQ(dvs_port_add("dvsacl", &c, &id, &err), VMK_OK) << err;
        }
        dvs_prop_sync();
        hsw_module_scope s(host.qssnet_id());
        uint32_t n = 0;
        for (uint32_t ltl = 50; ltl < 1040 && n < 2; ltl++)
            if (qk_get_ltl_port_entry_valid(ltl))
                vm[n++] = ltl;
        ASSERT_EQ(n, 2u);
    }
    static void TearDownTestSuite()
    {
        dvs_prop_sync();
        dvs_switch_destroy("dvsacl");
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
    }
    void TearDown() override
    {
        EXPECT_EQ(op_key(212, 0), 0u);
        delete scope;
    }

    static const qk_dpa_op_impl *row(uint32_t op)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        return o;
    }
    static uint32_t op_key(uint32_t op, uint32_t key)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_key ? o->fn_key(key) : 0xdead;
    }
    static uint32_t op_buf(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    static uint32_t op_len(uint32_t op, uint32_t key, std::vector<uint8_t> &buf, uint32_t *len = nullptr)
    {
        const qk_dpa_op_impl *o = row(op);
        uint32_t l = (uint32_t)buf.size();
        uint32_t rc = o && o->fn_count ? o->fn_count(key, buf.data(), &l) : 0xdead;
        if (len)
            *len = l;
        return rc;
    }
    static uint32_t op_two(uint32_t op, uint32_t key, void *a, void *b)
    {
        const qk_dpa_op_impl *o = row(op);
        return o && o->fn_buf2 ? o->fn_buf2(key, a, b) : 0xdead;
    }

    // Operation 85 on table 1: the session id.
    static uint32_t open_session()
    {
        uint8_t info[5] = {0, 0, 0, 0, 1};
        EXPECT_EQ(op_buf(85, 0, info), 0u);
        uint32_t id;
        memcpy(&id, info, 4);
        return id;
    }
    static std::vector<uint8_t> acl_payload(const std::string &name, uint32_t id, uint8_t proto, uint32_t rules,
                                            uint32_t root, uint8_t stats = 1)
    {
        qk_acl_payload_t p = {};
        strncpy(p.name, name.c_str(), 64);
        p.acl_id = id;
        p.stats = stats;
        p.num_rules = rules;
        p.root_node_id = root;
        p.protocol = proto;
        std::vector<uint8_t> b(sizeof p);
        memcpy(b.data(), &p, sizeof p);
        return b;
    }
    static uint32_t node_op(uint32_t ses, const std::vector<uint8_t> &rec)
    {
        std::vector<uint8_t> b = rec;
        return op_len(91, ses, b);
    }
    // Loads an ACL (add, header, rules, nodes) in the session: the first
    // failing status, or 0.
    static uint32_t load(uint32_t ses, const std::string &name, uint32_t id, uint8_t proto, const trie_spec &t,
                         const std::vector<node_spec> &nodes, uint32_t num_rules = 0xffffffff)
    {
        std::vector<uint8_t> p =
            acl_payload(name, id, proto, num_rules == 0xffffffff ? (uint32_t)t.rules.size() : num_rules, 7000 + id);
        if (uint32_t rc = op_len(86, ses, p))
            return rc;
        if (uint32_t rc = node_op(ses, acl_record(id, 1, header_body(t))))
            return rc;
        if (uint32_t rc = node_op(ses, acl_record(id, 100, rules_body(t))))
            return rc;
        for (const node_spec &n : nodes)
            if (uint32_t rc = node_op(ses, acl_record(id, 101, node_body(n))))
                return rc;
        return 0;
    }
    // Add, verify and commit in a session of its own.
    static uint32_t install(const std::string &name, uint32_t id, uint8_t proto, const trie_spec &t,
                            const std::vector<node_spec> &nodes)
    {
        uint32_t ses = open_session();
        uint32_t rc = load(ses, name, id, proto, t, nodes);
        if (rc == 0)
            rc = op_key(109, ses);
        if (rc == 0)
            rc = op_key(110, ses);
        else
            op_key(111, ses);
        return rc;
    }
};
inline hsw_test_host AclOps::host;
inline uint32_t AclOps::vm[2];

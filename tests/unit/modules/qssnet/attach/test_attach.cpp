// The port attach table: attach, update, detach by UUID, the key index with
// colliding hashes, the announcements and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "agent_doubles.h"
#include "agent_test_env.h"
#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"

namespace {

// Drives the port attach table mostly through the agent's dispatcher: the helpers build requests
// for operations 765, 766 and 763, and the record travels as a raw 272-byte buffer. Doubles take
// the place of the port table and the frame sender, so a test reads the created ports from ad()
// and the announcements from ad().frames. LTLs come from a range that depends on the port class:
// 50 to 1039 for class 2, 18 to 49 for class 1, and 8 as the first one for class 4.
int env = (agent_env_register(), 0);

// The attach record, written field by field at its offsets.
struct attach_rec {
    // All bytes start as zero, so a field that a test leaves alone reads as not given.
    std::vector<uint8_t> b = std::vector<uint8_t>(272, 0);

    // An LTL of 0 asks for the first free port of the class, any other value for that very port.
    attach_rec(const std::string &uuid, uint8_t port_class, uint32_t ltl = 0)
    {
        text(29, 48, uuid);
        b[27] = port_class;
        put32(8, ltl);
    }
    // Stores in host byte order. memcpy keeps the access valid at any offset of a byte buffer.
    void put32(size_t off, uint32_t v) { memcpy(&b[off], &v, 4); }
    uint32_t get32(size_t off) const
    {
        uint32_t v;
        memcpy(&v, &b[off], 4);
        return v;
    }
    // The field is zeroed first, so a shorter text ends in a zero byte and nothing of an earlier
    // text remains. A longer one is cut at len and then has no terminator.
    void text(size_t off, size_t len, const std::string &t)
    {
        memset(&b[off], 0, len);
        memcpy(&b[off], t.data(), t.size() < len ? t.size() : len);
    }
    std::string text_at(size_t off) const { return std::string((const char *)&b[off]); }
    // The fields lie back to back: 48 bytes from 77 end at 124, 64 bytes from 125 end at 188, and
    // the alias text starts at 189.
    attach_rec &vm(const std::string &vm_uuid, const std::string &name)
    {
        text(77, 48, vm_uuid);
        text(125, 64, name);
        return *this;
    }
    attach_rec &mac(uint8_t last)
    {
        uint8_t m[6] = {0x00, 0x50, 0x56, 0x00, 0x00, last};
        memcpy(&b[20], m, 6);
        return *this;
    }
    attach_rec &alias(uint8_t type, const std::string &a)
    {
        b[26] = type;
        text(189, 81, a);
        return *this;
    }
};

class attach : public ::testing::Test {
protected:
    // The reset comes before the names, which it would otherwise wipe. If one of the two starts
    // fails, gtest skips the test body but still runs TearDown, which undoes them in reverse
    // order.
    void SetUp() override
    {
        agent_doubles_reset();
        ad().switch_uuid = "ds-uuid-1";
        ad().card_uuid = "host-uuid";
        ad().card_name = "host-name";
        ASSERT_EQ(qk_notify_init(), 0u);
        ASSERT_EQ(qk_attach_init(), 0u);
    }
    void TearDown() override
    {
        qk_attach_exit();
        qk_notify_exit();
    }

    // Operation 765 through the dispatcher: the status.
    static uint32_t attach_op(attach_rec &r, uint32_t mode = 0)
    {
        std::vector<uint8_t> none;
        qk_dpa_indirect_req q{};
        q.opcode = 765;
        q.version = QK_DPA_VERSION;
        // The record goes in and comes back through the same buffer, which is how a caller learns
        // the LTL chosen for it.
        q.flags1 = QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT;
        // The attach mode travels in ident. Mode 0 updates a record with the same UUID, mode 3
        // adds a second one.
        q.ident = mode;
        q.bsize1 = (uint32_t)r.b.size();
        return agent_call(q, r.b, none);
    }
    // The UUID goes as a counted array of single bytes with its terminating zero included, so
    // "port-a" is sent as 7 elements.
    static uint32_t detach_op(const std::string &uuid)
    {
        std::vector<uint8_t> t(uuid.begin(), uuid.end()), none;
        t.push_back(0);
        qk_dpa_indirect_req q{};
        q.opcode = 766;
        q.version = QK_DPA_VERSION;
        q.flags1 = QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT;
        q.elements1 = (uint32_t)t.size();
        q.esize1 = 1;
        return agent_call(q, t, none);
    }
    // Gives 2 when the LTL holds no record. The size is fixed at 272, so out must still have its
    // full length.
    static uint32_t get_op(uint32_t ltl, attach_rec &out)
    {
        std::vector<uint8_t> none;
        qk_dpa_indirect_req q{};
        q.opcode = 763;
        q.version = QK_DPA_VERSION;
        q.flags1 = QK_DPA_FLAG_OUT;
        q.ident = ltl;
        q.bsize1 = 272;
        return agent_call(q, out.b, none);
    }
    // The attach notifications sent so far.
    static std::vector<qk_attach_notify_t> sent()
    {
        // Built anew from all frames kept since the last reset or clear, so indexes keep counting
        // through a test.
        std::vector<qk_attach_notify_t> out;
        // An attach notification has the big-endian number 2 at offset 106 and is exactly 110
        // bytes plus the payload struct long. The payload is copied out because offset 110 need
        // not suit the struct's alignment.
        for (const auto &f : ad().frames)
            if (qk_get_be32(f.data() + 106) == 2 && f.size() == 110 + sizeof(qk_attach_notify_t)) {
                qk_attach_notify_t n;
                memcpy(&n, f.data() + 110, sizeof(n));
                out.push_back(n);
            }
        return out;
    }
};

TEST_F(attach, attach_takes_the_first_free_virtual_port_and_announces_it)
{
    attach_rec r("port-a", 2);
    // 47 and 63 characters are the longest texts that still leave room for a terminator in the
    // 48-byte and 64-byte fields.
    r.vm(std::string(47, 'u'), std::string(63, 'n')).mac(0x11).alias(0, "pg-web");
    r.put32(16, 4711);
    ASSERT_EQ(attach_op(r), 0u);
    EXPECT_EQ(r.get32(8), 50u) << "the LTL comes back";
    EXPECT_TRUE(ad().valid[50]);
    EXPECT_EQ(ad().created_type[50], 2u);
    EXPECT_NE(ad().device[50], nullptr) << "the record is the port's device handle";
    EXPECT_EQ(ad().port_mac[50][5], 0x11);
    ASSERT_EQ(ad().pg_updates.size(), 1u);
    EXPECT_EQ(ad().pg_updates[0], (std::pair<uint32_t, std::string>{50, "pg-web"}));

    auto n = sent();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].attach_op, 1);
    EXPECT_EQ(n[0].uuid_type, 1);
    EXPECT_EQ(n[0].alias_type, 0);
    EXPECT_EQ(n[0].attached, 1);
    EXPECT_EQ(n[0].kind, 3);
    EXPECT_EQ(n[0].flags, 0x01) << "alias type 0";
    EXPECT_EQ((uint32_t)n[0].ds_port, 4711u);
    // The index counts from the bottom of the class's range: 50 - 50 = 0.
    EXPECT_EQ((uint32_t)n[0].port_index, 0u);
    EXPECT_EQ(n[0].conn_type, 4);
    EXPECT_EQ(n[0].mac[5], 0x11);
    // The announcement carries one character less than the record holds: 47 become 46 here, and 63
    // become 62 for the name.
    EXPECT_EQ(std::string(n[0].vm_uuid), std::string(46, 'u'));
    EXPECT_EQ(std::string(n[0].vm_name), std::string(62, 'n'));
    EXPECT_EQ(std::string(n[0].ds_uuid), "ds-uuid-1");
    EXPECT_EQ(std::string(n[0].profile_alias), "pg-web");

    attach_rec got("", 0);
    ASSERT_EQ(get_op(50, got), 0u);
    EXPECT_EQ(got.text_at(29), "port-a");
    EXPECT_EQ(got.get32(8), 50u);
    EXPECT_EQ(got.get32(16), 4711u);
}

// Every virtual LTL has a port entry from the start: one that holds no
// device is free, one bound to a port is not.
TEST_F(attach, entries_made_ahead_are_free_until_a_port_holds_them)
{
    // Any non-null address marks the port as bound. It is static so that the handle stays valid
    // while TearDown runs.
    static uint32_t host_port = 7;
    for (uint32_t l = 50; l <= 1039; l++)
        ad().valid[l] = true;
    ad().device[50] = &host_port;
    attach_rec r("port-a", 2);
    ASSERT_EQ(attach_op(r), 0u);
    EXPECT_EQ(r.get32(8), 51u);
    // port-a holds 51 and 50 is bound already, so binding 52 to 1039 uses up the whole range and
    // the next attach gets 4.
    for (uint32_t l = 52; l <= 1039; l++)
        ad().device[l] = &host_port;
    attach_rec full("port-b", 2);
    EXPECT_EQ(attach_op(full), 4u);
}

TEST_F(attach, same_uuid_updates_the_record_and_keeps_its_ltl)
{
    attach_rec a("port-a", 2);
    a.vm("vm-1", "first").mac(0x11).alias(2, "pg-a");
    ASSERT_EQ(attach_op(a), 0u);
    attach_rec b("port-a", 2);
    // Only the VM name carries something new. The MAC stays zero, to show that fields not given
    // leave the stored ones alone.
    b.vm("", "second").alias(0, "");
    ASSERT_EQ(attach_op(b), 0u);
    EXPECT_EQ(b.get32(8), 50u);
    EXPECT_EQ(ad().creates, 1u) << "only the first attach creates the port";
    EXPECT_EQ(sent().size(), 1u) << "and announces it";
    attach_rec got("", 0);
    ASSERT_EQ(get_op(50, got), 0u);
    EXPECT_EQ(got.text_at(125), "second");
    EXPECT_EQ(got.text_at(77), "vm-1") << "an empty text keeps the stored one";
    // The MAC starts at offset 20, so its last byte is at 25.
    EXPECT_EQ(got.b[25], 0x11) << "a zero MAC keeps the stored one";
    EXPECT_EQ(got.b[26], 2) << "alias type 0 is not set";
    EXPECT_EQ(got.text_at(189), "pg-a");

    // With attach mode 3 the same UUID gets a second LTL.
    attach_rec c("port-a", 2);
    ASSERT_EQ(attach_op(c, 3), 0u);
    EXPECT_EQ(c.get32(8), 51u);
}

TEST_F(attach, uuids_whose_hashes_collide_stay_apart)
{
    // Guards the premise of the test: if the hash gave these two names different values, the rest
    // would pass without ever meeting a collision.
    ASSERT_EQ(fnv_32_str_a("port-1032789", 2166136261u), fnv_32_str_a("port-1629192", 2166136261u));
    EXPECT_EQ(fnv_32_str_a("", 2166136261u), 2166136261u);
    attach_rec a("port-1032789", 2), b("port-1629192", 2);
    ASSERT_EQ(attach_op(a), 0u);
    ASSERT_EQ(attach_op(b), 0u);
    EXPECT_EQ(a.get32(8), 50u);
    EXPECT_EQ(b.get32(8), 51u) << "a second port, not an update of the first";
    EXPECT_EQ(sent().size(), 2u);
    // Each detaches its own port, in either order.
    ASSERT_EQ(detach_op("port-1032789"), 0u);
    attach_rec got("", 0);
    EXPECT_EQ(get_op(50, got), 2u);
    ASSERT_EQ(get_op(51, got), 0u);
    EXPECT_EQ(got.text_at(29), "port-1629192");
    // This goes through the key index once more. Had the first detach dropped everything under the
    // shared hash, this UUID would be unknown and the result 2.
    ASSERT_EQ(detach_op("port-1629192"), 0u);
    EXPECT_EQ(get_op(51, got), 2u);
}

TEST_F(attach, detach_announces_and_leaves_no_handle_to_the_freed_record)
{
    attach_rec a("port-a", 2);
    a.mac(0x22);
    ASSERT_EQ(attach_op(a), 0u);
    void *handle = ad().device[50];
    ASSERT_NE(handle, nullptr);
    // An unknown UUID gives 2, the same result as a second detach of a known one further down.
    EXPECT_EQ(detach_op("port-unknown"), 2u);
    EXPECT_EQ(ad().device[50], handle) << "an unknown UUID changes nothing";
    ASSERT_EQ(detach_op("port-a"), 0u);
    EXPECT_EQ(ad().device[50], nullptr);
    auto n = sent();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[1].attach_op, 2);
    EXPECT_EQ(n[1].mac[5], 0x22);
    attach_rec got("", 0);
    EXPECT_EQ(get_op(50, got), 2u);
    EXPECT_EQ(detach_op("port-a"), 2u) << "gone";
    // The LTL is free again once the port table lets it go.
    ad().valid[50] = false;
    attach_rec b("port-b", 2);
    ASSERT_EQ(attach_op(b), 0u);
    EXPECT_EQ(b.get32(8), 50u);
}

TEST_F(attach, classes_ranges_and_refusals)
{
    attach_rec bad("port-x", 3);
    EXPECT_EQ(attach_op(bad), 2u);
    // 1040 is one past the top of the class 2 range. A bad class or LTL gives 2, while a range
    // with nothing free gives 4.
    attach_rec big("port-x", 2, 1040);
    EXPECT_EQ(attach_op(big), 2u);
    // Uplinks take 18-49; the 33rd finds none.
    for (uint32_t i = 0; i < 32; i++) {
        attach_rec u("uplink-" + std::to_string(i), 1);
        ASSERT_EQ(attach_op(u), 0u) << i;
        EXPECT_EQ(u.get32(8), 18 + i);
    }
    attach_rec full("uplink-32", 1);
    EXPECT_EQ(attach_op(full), 4u);
    // An uplink's announcement names the card and its channel.
    auto n = sent();
    ASSERT_EQ(n.size(), 32u);
    EXPECT_EQ(n[2].conn_type, 1);
    EXPECT_EQ(n[2].uuid_type, 2);
    // The third uplink got LTL 20, and 20 - 18 = 2.
    EXPECT_EQ((uint32_t)n[2].port_index, 2u);
    EXPECT_EQ((uint32_t)n[2].pc_ltl, 1041u);
    EXPECT_EQ(std::string(n[2].vm_uuid), "host-uuid");
    EXPECT_EQ(std::string(n[2].vm_name), "host-name");
    // An internal port is created without an announcement.
    attach_rec in("internal-0", 4);
    ASSERT_EQ(attach_op(in), 0u);
    EXPECT_EQ(in.get32(8), 8u);
    EXPECT_TRUE(ad().valid[8]);
    EXPECT_EQ(sent().size(), 32u);
    // 764 and 767 always refuse.
    std::vector<uint8_t> b(272);
    EXPECT_EQ(qk_get_attach_data(0, b.data()), 2u);
    EXPECT_EQ(qk_set_attach_data(0, b.data()), 2u);
    // Called without the dispatcher, to reach the handlers' own checks: a null record here, and a
    // UUID of zero elements below, both give 2.
    EXPECT_EQ(qk_attach_port(0, nullptr), 2u);
    uint32_t count = 0;
    EXPECT_EQ(qk_detach_port(0, b.data(), &count), 2u);
}

TEST_F(attach, announce_all_walks_the_class)
{
    // Each port sits on the last LTL of its class, so a walk that stops one short misses it.
    attach_rec v("port-top", 2, 1039), u("uplink-top", 1, 49);
    ASSERT_EQ(attach_op(v), 0u);
    ASSERT_EQ(attach_op(u), 0u);
    // Drops the announcements of the two attaches, so that what follows comes from the walk alone.
    ad().frames.clear();
    EXPECT_EQ(qk_notify_attached_ports(2, nullptr), 0u);
    auto n = sent();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ((uint32_t)n[0].port_index, 1039u - 50u);
    EXPECT_EQ(qk_notify_attached_ports(1, nullptr), 0u);
    n = sent();
    // The frame of the first walk is still kept, so the uplink is the second entry, with index 49
    // - 18 = 31.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ((uint32_t)n[1].port_index, 31u);
    // Class 3 is refused by an attach, but a walk over it succeeds and sends nothing.
    EXPECT_EQ(qk_notify_attached_ports(3, nullptr), 0u);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(attach, nothing_is_sent_while_the_agent_is_not_ready)
{
    ad().dpa_status = 0;
    attach_rec a("port-a", 2);
    ASSERT_EQ(attach_op(a), 0u);
    EXPECT_EQ(a.get32(8), 50u);
    EXPECT_TRUE(sent().empty());
    // Readiness is tested before the LTL: while the agent is not ready even port 10 gives 0, and
    // once it is ready the same call gives -1.
    EXPECT_EQ(qk_notify_port(50, 1), 0);
    EXPECT_EQ(qk_notify_port(10, 1), 0);
    ad().dpa_status = 1;
    EXPECT_EQ(qk_notify_port(10, 1), -1) << "below the uplinks";
    EXPECT_EQ(qk_notify_port(51, 1), -1) << "no record";
    EXPECT_TRUE(sent().empty());
}

TEST_F(attach, a_port_that_cannot_be_set_up_is_undone)
{
    for (const char *step : {"create", "device", "admin", "mac"}) {
        // The reset clears the failure and the frames of the round before, so the check after the
        // loop sees the last round, "mac", only.
        agent_doubles_reset();
        ad().fail_step = step;
        attach_rec a(std::string("port-") + step, 2);
        EXPECT_EQ(attach_op(a), 1u) << step;
        EXPECT_EQ(ad().device[50], nullptr) << step;
        attach_rec got("", 0);
        // Marked valid for the read, so that the result 2 speaks of the empty slot and not of a
        // missing port.
        ad().valid[50] = true;
        EXPECT_EQ(get_op(50, got), 2u) << step << ": the slot is empty";
        ad().valid[50] = false;
    }
    // A port created before the failure is announced as detached.
    auto n = sent();
    ASSERT_EQ(n.size(), 1u);
    // The one frame is a detach. No attach was announced before it, so the announcement of an
    // attach waits until the whole setup has succeeded.
    EXPECT_EQ(n[0].attach_op, 2);
}

}  // namespace

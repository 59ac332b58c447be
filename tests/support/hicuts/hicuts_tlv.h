// HiCuts trie records built by hand (big-endian TLV lists, as the wire
// format is written): a trie head, a rule chunk and the nodes of a small
// trie, in parts a test can change. Shared by the access lists' and the
// RBACLs' tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

// A TLV list: items appended, bytes() with the big-endian count in front.
struct tlv {
    std::vector<uint8_t> items;
    // Counts the items appended to this list itself; an item that holds a nested list counts once,
    // whatever is inside it.
    uint32_t count = 0;
    // Appends one item: type and length as two big-endian bytes each, then the value. The length
    // leaves out those four bytes, and v must stay below 65536 bytes to fit it. For example,
    // tlv().u8(35, 1).bytes() is 00 00 00 01, 00 23, 00 01, 01.
    tlv &raw(uint16_t type, const std::vector<uint8_t> &v)
    {
        items.push_back(type >> 8);
        items.push_back(type & 0xff);
        items.push_back((uint8_t)(v.size() >> 8));
        items.push_back((uint8_t)v.size());
        items.insert(items.end(), v.begin(), v.end());
        count++;
        return *this;
    }
    // Writes the low n bytes of v, highest first, so be(0x1234, 2) gives 12 34; higher bytes are
    // dropped.
    static std::vector<uint8_t> be(uint64_t v, int n)
    {
        std::vector<uint8_t> b;
        for (int i = n - 1; i >= 0; i--)
            b.push_back((uint8_t)(v >> (8 * i)));
        return b;
    }
    tlv &u8(uint16_t t, uint8_t v) { return raw(t, be(v, 1)); }
    tlv &u16(uint16_t t, uint16_t v) { return raw(t, be(v, 2)); }
    tlv &u32(uint16_t t, uint32_t v) { return raw(t, be(v, 4)); }
    // The nested list goes in with its own four-byte count, so an empty list still makes a value
    // of length 4.
    tlv &list(uint16_t t, const tlv &l) { return raw(t, l.bytes()); }
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b = be(count, 4);
        b.insert(b.end(), items.begin(), items.end());
        return b;
    }
    // Arrays: elements of one type.
    static tlv arr16(uint16_t et, const std::vector<uint16_t> &v)
    {
        tlv l;
        for (uint16_t x : v)
            l.u16(et, x);
        return l;
    }
    static tlv arr32(uint16_t et, const std::vector<uint32_t> &v)
    {
        tlv l;
        for (uint32_t x : v)
            l.u32(et, x);
        return l;
    }
    static tlv range(uint32_t lo, uint32_t hi) { return tlv().u32(23, lo).u32(24, hi); }
    static tlv desc(uint32_t lo, uint32_t hi) { return tlv().list(21, range(lo, hi)).u8(22, 0); }
    // Item 45 is derived from ncuts (1 for two cuts or more, else 0), while 46 carries its 16-bit
    // pattern, so -1 is written as ff ff.
    static tlv region(uint32_t lo, uint32_t hi, int16_t ncuts)
    {
        return tlv().list(21, range(lo, hi)).u8(45, ncuts > 1).u16(46, (uint16_t)ncuts);
    }
};

// The records of one small trie, in parts a test can change.
struct trie_spec {
    uint32_t no_nodes = 0, root = 1;
    std::vector<uint16_t> dims;
    struct rule {
        uint32_t id;
        uint8_t action;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        uint8_t more = 0;
    };
    std::vector<rule> rules;
    uint16_t orig = 0;  // 0: the rule count
};

// Puts nine bytes before the body: acl_id in the machine's own byte order, unlike the big-endian
// items, then four zero bytes, then kind at offset 8.
inline std::vector<uint8_t> acl_record(uint32_t acl_id, uint8_t kind, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> r(9, 0);
    memcpy(r.data(), &acl_id, 4);
    r[8] = kind;
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// no_nodes is written twice, under types 0 and 1. Because orig 0 selects the rule count, a header
// with a zero in item 13 needs an empty rule list.
inline std::vector<uint8_t> header_body(const trie_spec &t)
{
    tlv h;
    h.u32(0, t.no_nodes).u32(1, t.no_nodes).u16(12, (uint16_t)t.rules.size());
    h.u16(13, t.orig ? t.orig : (uint16_t)t.rules.size()).u16(14, (uint16_t)t.dims.size()).u32(16, t.root);
    h.list(25, tlv::arr16(26, t.dims));
    return h.bytes();
}

// Each rule is one item 31 whose ranges nest as 19, 20, 21, with the bounds in 23 and 24.
inline std::vector<uint8_t> rules_body(const trie_spec &t)
{
    tlv b;
    for (const auto &r : t.rules) {
        tlv ranges;
        for (auto [lo, hi] : r.ranges)
            ranges.list(20, tlv::desc(lo, hi));
        b.list(31, tlv().u32(32, r.id).u8(33, r.action).u8(34, r.more).list(19, ranges));
    }
    return b.bytes();
}

struct node_spec {
    uint32_t id;
    // Written as given and not derived from children, so a test can build a node where the two
    // disagree.
    bool leaf;
    std::vector<uint16_t> rules, internal;
    std::vector<std::tuple<uint32_t, uint32_t, int16_t>> region;
    std::vector<uint32_t> children;
    uint16_t level = 0;
};

// The counts in items 37 and 38 come from the vectors. Items 41 and 47 are left out when their
// vectors are empty, but 42 and 43 are written even then, as lists with count 0.
inline std::vector<uint8_t> node_body(const node_spec &n)
{
    tlv b;
    b.u8(35, n.leaf).u8(36, !n.internal.empty()).u16(37, (uint16_t)n.internal.size());
    b.u16(38, (uint16_t)n.rules.size()).u32(39, n.id).u16(40, n.level);
    if (!n.internal.empty())
        b.list(41, tlv::arr16(48, n.internal));
    b.list(42, tlv::arr16(49, n.rules));
    tlv reg;
    for (auto [lo, hi, nc] : n.region)
        reg.list(44, tlv::region(lo, hi, nc));
    b.list(43, reg);
    if (!n.children.empty())
        b.list(47, tlv::arr32(50, n.children));
    return b.bytes();
}


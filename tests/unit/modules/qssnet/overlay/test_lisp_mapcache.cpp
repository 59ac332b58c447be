// The patricia tree and the LISP map cache in the loaded data path: tree
// shapes of the adds and deletes, lookups and ordered iteration against a
// plain list of 5,000 random prefixes; the cache's longest match, its
// local/remote rules, the limit's eviction on the virtual clock, the sweeps
// of operation 485, and operations 460, 471 and 441 as the agent and the
// tools call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "agent/qk_dpa_ops.h"
#include "overlay/qk_lisp_control.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_lisp_mapcache_ops.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_ptree.h"
#include "platform/qk_platform_vmk.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_time.h"

namespace {

// Each octet is widened to unsigned before its shift, because an int of 128 or more shifted left
// by 24 would run into the sign bit. The result is a host-order number: ip(10, 1, 0, 0) is
// 0x0a010000.
uint32_t ip(int a, int b, int c, int d)
{
    return (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | (uint32_t)d;
}

// Four key bytes that can be returned by value. The tree calls take a pointer and some write
// through it, so a caller needs an array of its own rather than the address of a uint32_t.
struct key4 {
    uint8_t b[4];
};
// Puts the most significant octet first whatever the host's byte order, so bit 0 of a key is the
// top bit of its first octet and bit 8 the top bit of its second.
key4 k(uint32_t v)
{
    return {{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}};
}
// The inverse of k(): v(k(x).b) gives x again, so keys read out of the tree compare directly with
// ip() values.
uint32_t v(const uint8_t *b)
{
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

qk_lisp_addr a4(uint32_t addr, uint32_t len)
{
    qk_lisp_addr a{};
    a.family = QK_LISP_AF_IPV4;
    a.addr.ipv4 = addr;
    a.prefix_len = len;
    return a;
}

// Two stores are in play: a private tree (attr and root) made anew for each test, and the global
// lisp_mapcache, which outlives a test and is therefore emptied both before and after it. The host
// and its virtual clock are shared by the whole suite, so a test must not assume the clock stands
// at 0.
class LispCache : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    pt_attr attr{};
    pt_node *root = nullptr;
    // The tree entries point at these elements. Their addresses tell the entries apart, and
    // subtracting tag from a data pointer gives back the index; the values are not used.
    int tag[8] = {};

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        hsw_clock_set_virtual(0);
    }
    static void TearDownTestSuite()
    {
        hsw_clock_set_real();
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        // The scope is opened before the tree and cache calls and deleted last in TearDown, so
        // that all of them, the cleanup included, run inside it.
        scope = new hsw_module_scope(host.qssnet_id());
        ASSERT_NE(pt_attr_create(&attr, "TESTPTRIE", 4, 20000, 0), nullptr);
        lisp_delete_all_mappings(&lisp_mapcache, 1);
    }
    void TearDown() override
    {
        // The nodes go back before the attributes are destroyed, because the pool they come from
        // belongs to attr.
        pt_clear(&attr, &root);
        pt_attr_destroy(&attr);
        lisp_delete_all_mappings(&lisp_mapcache, 1);
        delete scope;
    }
    // Works on a local copy of the key, since pt_add masks the bytes it is given. Returns its code
    // unchanged, 0 for success; adding a prefix that exists also gives 0.
    int add(uint32_t addr, uint32_t len, void *data)
    {
        key4 kk = k(addr);
        return pt_add(&attr, &root, 4, kk.b, len, data);
    }
    // Deletes the exact prefix and returns the tree's code: 0 when removed, 2 for an empty tree, 4
    // when the prefix is not held.
    int del(uint32_t addr, uint32_t len)
    {
        key4 kk = k(addr);
        return pt_delete(&attr, &root, kk.b, len);
    }
    // Calls a buffer operation through the table, as a caller outside the module would. A missing
    // operation is reported with EXPECT, since ASSERT cannot be used in a function that returns a
    // value; 0xdead then stands for failure, as it differs from the 0 of success.
    static uint32_t op_buf(uint16_t op, void *buf)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_TRUE(o && o->fn_buf) << "operation " << op << " served";
        return o && o->fn_buf ? o->fn_buf(0, buf) : 0xdead;
    }
    // The five words must keep this order. A return of 0 does not prove that the entry was cached:
    // an action that the cache does not take also answers 0, so callers check the outcome with
    // listing().
    static void cache_op(uint32_t op, uint32_t eid, uint32_t len, uint32_t action, uint32_t rloc)
    {
        uint32_t w[5] = {op, eid, len, action, rloc};
        EXPECT_EQ(op_buf(441, w), 0u);
    }
    // Operation 460's walk: "EID/len" of each answered entry, or the lookup.
    static std::vector<std::string> listing(uint8_t filter, uint8_t flags = 1)
    {
        std::vector<std::string> out;
        qk_lisp_mapcache_query q{};
        q.filter = filter;
        q.flags = flags;
        // The same query is passed in and out, each answer being the start of the next call. A
        // non-zero return ends the walk, and the guard bounds it at 100 entries should the cookie
        // fail to advance.
        for (int guard = 0; guard < 100 && op_buf(460, &q) == 0; guard++) {
            char t[40];
            snprintf(t, sizeof t, "%u.%u.%u.%u/%u", q.out_eid >> 24, (q.out_eid >> 16) & 0xff,
                     (q.out_eid >> 8) & 0xff, q.out_eid & 0xff, q.next_len);
            out.push_back(t);
            // A non-zero eid makes the next call continue after the cookie instead of starting
            // again; the cookie is the address and length just answered.
            q.eid = 1;
            q.cookie_addr = q.next_addr;
            q.cookie_len = q.next_len;
        }
        return out;
    }
};
hsw_test_host LispCache::host;

// Shapes: a longer prefix under a shorter one goes on the side of its bit;
// two siblings get a glue node, which their deletion removes again; a
// shorter prefix added later becomes the parent; an existing prefix takes
// new data; the key comes back masked.
TEST_F(LispCache, AddsAndDeletesShapeTheTree)
{
    ASSERT_EQ(add(ip(10, 0, 0, 0), 8, &tag[0]), 0);
    ASSERT_EQ(add(ip(10, 1, 0, 0), 16, &tag[1]), 0);
    EXPECT_EQ(root->bit_len, 8u);
    ASSERT_NE(root->left, nullptr);
    EXPECT_EQ(v(root->left->key), ip(10, 1, 0, 0)) << "bit 8 of 10.1.0.0 is 0";
    EXPECT_EQ(root->right, nullptr);
    pt_clear(&attr, &root);

    ASSERT_EQ(add(ip(10, 1, 0, 0), 16, &tag[1]), 0);
    ASSERT_EQ(add(ip(10, 2, 0, 0), 16, &tag[2]), 0);
    EXPECT_EQ(root->data, nullptr);
    EXPECT_EQ(root->bit_len, 14u);
    EXPECT_EQ(v(root->key), ip(10, 0, 0, 0));
    EXPECT_EQ(v(root->left->key), ip(10, 1, 0, 0));
    EXPECT_EQ(v(root->right->key), ip(10, 2, 0, 0));
    key4 glue = k(ip(10, 0, 0, 0));
    EXPECT_EQ(pt_lookup(root, glue.b, 14, 1), nullptr) << "a glue node is not an entry";
    // This lookup returns nodes whether or not they carry data, which is how the glue node can be
    // seen here although pt_lookup passes over it.
    EXPECT_EQ(pt_find_pt_node(root, glue.b, 14), root);
    EXPECT_EQ(del(ip(10, 2, 0, 0), 16), 0);
    EXPECT_EQ(root->bit_len, 16u);
    EXPECT_EQ(root->data, &tag[1]);
    EXPECT_EQ(root->left, nullptr);
    EXPECT_EQ(root->right, nullptr);

    ASSERT_EQ(add(ip(10, 0, 0, 0), 8, &tag[0]), 0);
    EXPECT_EQ(root->bit_len, 8u);
    ASSERT_NE(root->left, nullptr);
    EXPECT_EQ(root->left->data, &tag[1]);
    EXPECT_EQ(add(ip(10, 0, 0, 0), 8, &tag[3]), 0);
    EXPECT_EQ(root->data, &tag[3]);

    // Of the second octet, 168 is 10101000 and a /12 keeps its top four bits, 1010, which is 160.
    // The masking is done in the caller's own buffer, hence the check on unmasked after the call.
    key4 unmasked = k(ip(192, 168, 77, 9));
    ASSERT_EQ(pt_add(&attr, &root, 4, unmasked.b, 12, &tag[4]), 0);
    EXPECT_EQ(v(unmasked.b), ip(192, 160, 0, 0));

    EXPECT_EQ(del(ip(10, 9, 0, 0), 16), 4);
    pt_clear(&attr, &root);
    EXPECT_EQ(del(ip(10, 0, 0, 0), 8), 2);
    EXPECT_EQ(pt_add(&attr, &root, 4, unmasked.b, 33, &tag[0]), 3);
    EXPECT_EQ(pt_add(&attr, &root, 4, unmasked.b, 8, nullptr), 1);
}

TEST_F(LispCache, LookupsAndTheNextNode)
{
    ASSERT_EQ(add(ip(10, 0, 0, 0), 8, &tag[0]), 0);
    ASSERT_EQ(add(ip(10, 1, 0, 0), 16, &tag[1]), 0);
    ASSERT_EQ(add(ip(10, 3, 0, 0), 16, &tag[2]), 0);
    key4 q = k(ip(10, 1, 2, 3));
    EXPECT_EQ(pt_lookup(root, q.b, 32, 0)->data, &tag[1]);
    EXPECT_EQ(pt_lookup(root, q.b, 12, 0)->data, &tag[0]);
    EXPECT_EQ(pt_lookup(root, q.b, 32, 1), nullptr);
    pt_node *leafs[QK_LISP_MAX_COVERING];
    uint32_t n = 0;
    pt_lookup_return_leafs(root, q.b, 32, leafs, QK_LISP_MAX_COVERING, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(leafs[0]->data, &tag[0]);
    EXPECT_EQ(leafs[1]->data, &tag[1]);

    // After 10.2.0.0/16, which is not in the tree: 10.3.0.0/16.
    key4 c = k(ip(10, 2, 0, 0));
    uint32_t bits = 16;
    pt_node *next = pt_get_next_node(root, c.b, &bits, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(v(c.b), ip(10, 3, 0, 0));
    EXPECT_EQ(bits, 16u);
    EXPECT_EQ(pt_get_next_node(root, c.b, &bits, nullptr), nullptr);
}

// The walks: within a prefix in tree order until the function stops it;
// the more-specific lookup; the walk with delete leaves no glue node with
// one child; pt_destroy only clears data; the depth guard stops a walk.
TEST_F(LispCache, WalksVisitInTreeOrderAndDeleteWhatTheyPick)
{
    const uint32_t pre[5][2] = {{ip(10, 0, 0, 0), 8}, {ip(10, 1, 0, 0), 16}, {ip(10, 1, 2, 0), 24},
                                {ip(10, 2, 0, 0), 16}, {ip(11, 0, 0, 0), 8}};
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(add(pre[i][0], pre[i][1], &tag[i]), 0);
    // State handed through the walk's void pointer, because a lambda that captures cannot be
    // passed as a plain function pointer. A stop_after of 0 means no stop, since seen already
    // holds at least one element when the two are compared.
    struct visit {
        int *tag;
        std::vector<int> seen;
        int stop_after;
        std::vector<int> pick;
    };
    // A non-zero return stops the walk. Reading the index from n->data relies on the walk passing
    // entries only, not glue nodes, whose data is null.
    auto record = [](pt_node *n, void *a) -> int {
        auto *w = static_cast<visit *>(a);
        w->seen.push_back((int)(static_cast<int *>(n->data) - w->tag));
        return (int)w->seen.size() == w->stop_after;
    };
    // Here a non-zero return picks the node: the deleting walk removes it, and pt_destroy clears
    // its data.
    auto picked = [](pt_node *n, void *a) -> int {
        auto *w = static_cast<visit *>(a);
        const int i = (int)(static_cast<int *>(n->data) - w->tag);
        return std::find(w->pick.begin(), w->pick.end(), i) != w->pick.end();
    };
    visit w{tag, {}, 0, {}};
    key4 ten = k(ip(10, 0, 0, 0));
    pt_walk_after_match(root, ten.b, 8, record, &w);
    EXPECT_EQ(w.seen, (std::vector<int>{0, 1, 2, 3}));
    w = {tag, {}, 2, {}};
    pt_walk(root, record, &w);
    EXPECT_EQ(w.seen, (std::vector<int>{0, 1})) << "stopped by the function";
    key4 q = k(ip(10, 1, 0, 0));
    pt_node *m = pt_lookup_more_specific(root, q.b, 12);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, &tag[1]);

    w = {tag, {}, 0, {1, 3}};
    EXPECT_EQ(pt_walk_with_delete(&attr, &root, picked, &w, 0), 1);
    pt_stats st;
    pt_get_stats(root, &st);
    EXPECT_EQ(st.nodes, 4u) << "the glue node of 10.1/16 and 10.2/16 is gone";
    EXPECT_EQ(st.real, 3u);
    EXPECT_EQ(st.leaves, 2u);
    EXPECT_EQ(st.internal, 2u);
    EXPECT_EQ(st.real_leaves, 2u);
    w = {tag, {}, 0, {}};
    pt_walk(root, record, &w);
    EXPECT_EQ(w.seen, (std::vector<int>{0, 2, 4}));

    w = {tag, {}, 0, {4}};
    pt_destroy(root, picked, &w);
    pt_get_stats(root, &st);
    EXPECT_EQ(st.nodes, 4u) << "nothing freed";
    EXPECT_EQ(st.real, 2u);
    // The last argument is the depth the walk starts from; beginning at the maximum makes the
    // guard answer 0 at once, without needing a tree that deep.
    EXPECT_EQ(pt_walk_with_delete(&attr, &root, picked, &w, PT_MAX_DEPTH), 0) << "the depth guard";
}

bool tree_before(const std::pair<uint32_t, uint32_t> &a, const std::pair<uint32_t, uint32_t> &b)
{
    return a.first != b.first ? a.first < b.first : a.second < b.second;
}

// Length 0 has a branch of its own because shifting a 32-bit value by 32 is undefined. A length of
// 20 gives 0xfffff000.
uint32_t mask_of(uint32_t len)
{
    return len == 0 ? 0 : ~0u << (32 - len);
}

// 5,000 random prefixes (lengths 0-32, many nested): every longest match
// equals the longest covering prefix of the list, iteration with and
// without a parent stack and the walk give the list's order, and deleting
// everything empties the tree and its pool.
TEST_F(LispCache, RandomPrefixesMatchAPlainListAndIterateInOrder)
{
    // The fixed seed makes the same prefixes and addresses come up in each run, so a failure can
    // be repeated.
    std::mt19937 rng(115);
    std::vector<std::pair<uint32_t, uint32_t>> list;
    static int data;
    while (list.size() < 5000) {
        // The constant leaves 20 variable bits, which packs the prefixes closely enough to nest
        // often. Masking comes before the duplicate check, as two raw addresses may become the
        // same prefix; a duplicate in the list would not be a second entry in the tree, and the
        // counts would part.
        uint32_t len = rng() % 33, addr = (rng() & 0x0f0f0fff) & mask_of(len);
        auto p = std::make_pair(addr, len);
        if (std::find(list.begin(), list.end(), p) != list.end())
            continue;
        list.push_back(p);
        ASSERT_EQ(add(addr, len, &data), 0);
    }
    std::sort(list.begin(), list.end(), tree_before);
    for (int i = 0; i < 20000; i++) {
        uint32_t a = rng() & 0x0f0f0fff;
        // -1 stands for no covering prefix, since 0 is a real length. Comparing lengths is enough
        // below: an address has at most one covering prefix of a given length.
        int best = -1;
        for (const auto &p : list)
            if (((a ^ p.first) & mask_of(p.second)) == 0 && (int)p.second > best)
                best = (int)p.second;
        key4 q = k(a);
        pt_node *n = pt_lookup(root, q.b, 32, 0);
        ASSERT_EQ(n ? (int)n->bit_len : -1, best) << std::hex << a;
    }
    // The first round passes no stack, so each step has to find its place from the key alone; the
    // second keeps the path in the stack, which must start out empty. Both must yield the same
    // sequence.
    for (int with_stack = 0; with_stack < 2; with_stack++) {
        pt_parent_stack stack;
        stack.count = 0;
        stack.current = nullptr;
        uint8_t key[4] = {};
        uint32_t bits = 0;
        size_t i = 0;
        for (pt_node *n = pt_get_first_node(root, key, &bits, with_stack ? &stack : nullptr); n;
             n = pt_get_next_node(root, key, &bits, with_stack ? &stack : nullptr), i++) {
            // Keeps an iteration that does not end from reading past the list; the check after the
            // loop catches one that ends early.
            ASSERT_LT(i, list.size());
            ASSERT_EQ(std::make_pair(v(key), bits), list[i]) << i;
        }
        EXPECT_EQ(i, list.size());
    }
    std::vector<std::pair<uint32_t, uint32_t>> walked;
    pt_walk(root, [](pt_node *n, void *arg) {
        static_cast<decltype(walked) *>(arg)->push_back({v(n->key), n->bit_len});
        return 0;
    }, &walked);
    EXPECT_EQ(walked, list);
    pt_stats st;
    pt_get_stats(root, &st);
    EXPECT_EQ(st.real, 5000u);
    std::shuffle(list.begin(), list.end(), rng);
    for (const auto &p : list)
        ASSERT_EQ(del(p.first, p.second), 0);
    EXPECT_EQ(root, nullptr);
    // Equal counts show that the glue nodes too went back to the pool, not just the 5,000 entries.
    EXPECT_EQ(attr.pool->avail_objects, attr.pool->total_objects);
}

// A remote incomplete /32 loses the longest match to a complete /24 that
// covers it, and wins it alone; a remote add never overwrites a local EID;
// a local add with replace turns a remote entry local.
namespace {

// Runs a shell command and returns its standard output; error output is included only where the
// command redirects it. The status is the raw one of pclose, which is 0 only for an exit with code
// 0.
std::string sh(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

std::string dotted(uint32_t a)
{
    char b[20];
    snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
    return b;
}

}  // namespace

// The cache's longest matches over 5,000 random prefixes of 10.0.0.0/8 equal
// a Linux FIB's: the same prefixes as routes of a namespace of their own,
// each through its own gateway (the route's index), and "ip -batch route
// get" for 2,000 random addresses of 10.0.0.0/8 (unreachable: no entry).
TEST_F(LispCache, LongestMatchesEqualALinuxFibs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: a network namespace";
    if (sh("command -v ip >/dev/null 2>&1 && echo yes") != "yes\n")
        GTEST_SKIP() << "ip is not installed";
    // The process id in the names keeps test runs at the same time from sharing a namespace or
    // files.
    const std::string ns = "hswlpm" + std::to_string(getpid());
    const std::string routes = "/tmp/" + ns + ".routes", gets = "/tmp/" + ns + ".gets";
    // Declared before the namespace is made, so its destructor also cleans up when an ASSERT
    // leaves the test early. Deleting the namespace takes its links and routes along.
    struct cleanup {
        std::string cmd;
        ~cleanup() { sh(cmd); }
    } gone{"ip netns del " + ns + " 2>/dev/null; rm -f " + routes + " " + gets};
    int st = 0;
    // Both ends of the veth pair are set up, because one end has carrier only while its peer is
    // up.
    std::string made = sh("ip netns add " + ns + " && ip -n " + ns + " link add d0 type veth peer name d1 && ip -n " +
                              ns + " link set d0 up && ip -n " + ns + " link set d1 up && ip -n " + ns +
                              " addr add 192.0.2.1/24 dev d0 2>&1",
                          &st);
    ASSERT_EQ(st, 0) << made;
    std::mt19937 rng(5000);
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> index;
    {
        std::ofstream r(routes);
        while (index.size() < 5000) {
            const uint32_t len = 8 + rng() % 25, addr = (0x0a000000 | (rng() & 0x00ffffff)) & mask_of(len);
            const auto key = std::make_pair(addr, len);
            if (index.count(key))
                continue;
            // The size is read before index[key] inserts the new element, so the numbers run from
            // 0 to 4999.
            const uint32_t i = (uint32_t)index.size();
            index[key] = i;
            // The gateway 172.16.x.y names the route.
            const uint32_t gw = 0xac100000 | i;
            r << "route add " << dotted(addr) << "/" << len << " via " << dotted(gw) << " dev d0 onlink\n";
            qk_lisp_addr e = a4(addr, len), loc = a4(gw, 0);
            ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &e, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1440, 0, 0), 1u);
        }
    }
    std::string added = sh("ip -n " + ns + " -batch " + routes + " 2>&1", &st);
    ASSERT_EQ(st, 0) << added.substr(0, 400);
    std::vector<uint32_t> queries;
    {
        // This batch is run with -force, since ip would otherwise stop at the first address
        // without a route and leave the rest unanswered.
        std::ofstream g(gets);
        for (int i = 0; i < 2000; i++) {
            queries.push_back(0x0a000000 | (rng() & 0x00ffffff));
            g << "route get " << dotted(queries.back()) << "\n";
        }
    }
    // Each answer: "ADDRESS via GATEWAY dev d0 ..."; an unreachable one
    // answers on the error stream only.
    std::istringstream out(sh("ip -n " + ns + " -force -batch " + gets + " 2>/dev/null"));
    std::map<std::string, std::string> fib;
    for (std::string l; std::getline(out, l);) {
        std::istringstream w(l);
        std::string dst, via, gw;
        // Lines of fewer than three words, or with another second word, are passed over, so an
        // address missing from the map had no route.
        if (w >> dst >> via >> gw && via == "via")
            fib[dst] = gw;
    }
    size_t matched = 0;
    for (uint32_t q : queries) {
        qk_lisp_addr key = a4(q, 32);
        // A found entry is returned held and must be given back with lisp_unlock_cache_entry; the
        // locator is copied into a string before that. A last argument of 0 asks for the longest
        // match.
        qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &key, 0);
        const std::string ours = m ? dotted(m->r.locator.addr.ipv4) : "";
        if (m)
            lisp_unlock_cache_entry(m, 1);
        auto it = fib.find(dotted(q));
        EXPECT_EQ(ours, it == fib.end() ? "" : it->second) << dotted(q);
        matched += !ours.empty();
    }
    // Without this the comparison would also pass if both sides found nothing for all addresses.
    EXPECT_GT(matched, 1000u) << "most addresses have a covering prefix";
}

TEST_F(LispCache, LookupsPreferCompleteEntriesAndLocalEidsStayLocal)
{
    qk_lisp_addr host = a4(ip(10, 1, 1, 5), 32), net = a4(ip(10, 1, 1, 0), 24), loc = a4(ip(192, 168, 9, 9), 0),
                 none = a4(0, 0);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &host, &none, QK_LISP_CACHE_INCOMPLETE, 0, 1, 1500, 0, 1), 1u);
    qk_lisp_addr q = a4(ip(10, 1, 1, 5), 32);
    qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &q, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->eid.prefix_len, 32u);
    lisp_unlock_cache_entry(m, 1);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &net, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    m = lisp_find_mapping(&lisp_mapcache, &q, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->eid.prefix_len, 24u);
    EXPECT_EQ(m->r.locator.addr.ipv4, ip(192, 168, 9, 9));
    lisp_unlock_cache_entry(m, 1);

    // Same locator, modify 0: refused; forward-native: taken.
    EXPECT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &net, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 0u);
    EXPECT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &net, &loc, QK_LISP_CACHE_FWD_NATIVE, 0, 1, 1500, 0, 1), 1u);

    static const uint8_t mac[6] = {0, 0x50, 0x56, 1, 2, 3};
    EXPECT_EQ(lisp_add_mapping_local(&lisp_mapcache, &host, mac, 0, 60, 1), 1u);
    EXPECT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &host, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 0u);
    m = lisp_find_mapping(&lisp_mapcache, &host, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->local, 1u);
    EXPECT_EQ(m->l.ltl, 60u);
    lisp_unlock_cache_entry(m, 1);
    EXPECT_EQ(lisp_delete_mapping(&lisp_mapcache, &net, &none), 0u) << "another locator";
    EXPECT_EQ(lisp_delete_mapping(&lisp_mapcache, &net, &loc), 1u);
    EXPECT_EQ(lisp_mapcache.ipv4.count, 1u);
}

// At the limit an add evicts the first remote entry in address order that
// has been idle more than 60 s both ways; with only local and busy remote
// entries it fails and the count stays.
TEST_F(LispCache, AFullCacheEvictsAnIdleRemoteEntryOrRefuses)
{
    static const uint8_t mac[6] = {};
    // The argument is in microseconds, so this is 100 s. It keeps now - 61 below from wrapping
    // under zero, as the suite's clock starts at 0.
    hsw_clock_advance(100ull * 1000000);
    const uint32_t now = qk_platform_uptime();
    for (uint32_t i = 0; i < QK_LISP_MAPCACHE_LIMIT; i++) {
        qk_lisp_addr e = a4(ip(20, 0, 0, 0) + i, 32);
        if (i % 2) {
            ASSERT_EQ(lisp_add_mapping_local(&lisp_mapcache, &e, mac, 0, 70, 0), 1u) << i;
        } else {
            qk_lisp_addr loc = a4(ip(192, 168, 0, 1), 0);
            if (i == 12)
                loc.family = 0;  // no locator: a victim however busy
            ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &e, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
            qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &e, 1);
            ASSERT_NE(m, nullptr);
            // 20.0.0.10 the only idle one, 20.0.0.12 without a locator.
            m->r.last_encap = i == 10 ? now - 61 : now;
            // Idle means both times are more than 60 s old. The other remote entries have an old
            // decap but a fresh encap time, which shows that one busy direction is enough to be
            // kept.
            m->r.last_decap = i == 10 ? now - 61 : now - 61;
            lisp_unlock_cache_entry(m, 1);
        }
    }
    ASSERT_EQ(lisp_mapcache.ipv4.count, QK_LISP_MAPCACHE_LIMIT);
    qk_lisp_addr extra = a4(ip(30, 0, 0, 1), 32), loc = a4(ip(192, 168, 0, 2), 0);
    EXPECT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &extra, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    EXPECT_EQ(lisp_mapcache.ipv4.count, QK_LISP_MAPCACHE_LIMIT);
    // Marks the new entry as busy in both directions, so the next add cannot choose it as its
    // victim.
    if (qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &extra, 1)) {
        m->r.last_encap = m->r.last_decap = now;
        lisp_unlock_cache_entry(m, 1);
    }
    qk_lisp_addr victim = a4(ip(20, 0, 0, 10), 32);
    qk_lisp_mapping *gone = lisp_find_mapping(&lisp_mapcache, &victim, 1);
    EXPECT_EQ(gone, nullptr) << "the first idle remote entry is the victim";
    // Releases the entry even when the expectation above has failed, so that a failure does not
    // leave it held for the calls that follow.
    if (gone)
        lisp_unlock_cache_entry(gone, 1);
    qk_lisp_addr more = a4(ip(30, 0, 0, 2), 32);
    EXPECT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &more, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    if (qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &more, 1)) {
        m->r.last_encap = m->r.last_decap = now;
        lisp_unlock_cache_entry(m, 1);
    }
    qk_lisp_addr nolocator = a4(ip(20, 0, 0, 12), 32);
    gone = lisp_find_mapping(&lisp_mapcache, &nolocator, 1);
    EXPECT_EQ(gone, nullptr) << "then the entry without a locator";
    if (gone)
        lisp_unlock_cache_entry(gone, 1);
    more = a4(ip(30, 0, 0, 3), 32);
    // Both victims are used up and the two newcomers are busy, so the add finds nothing to evict.
    EXPECT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &more, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 0u);
    EXPECT_EQ(lisp_mapcache.ipv4.count, QK_LISP_MAPCACHE_LIMIT);
    lisp_delete_local_mappings(70);
    // Two remote entries went and two came, so the remote half is still complete once the local
    // ones are deleted.
    EXPECT_EQ(lisp_mapcache.ipv4.count, QK_LISP_MAPCACHE_LIMIT / 2) << "every local entry of LTL 70";
}

// Operation 485: flags 0 delete nothing, 1 the incomplete entries, 3 those
// and every remote entry not used since the previous stale sweep.
// The bulk deletes take exactly what their predicate matches, and nothing
// when not enabled.
TEST_F(LispCache, BulkDeletesTakeWhatTheirPredicateMatches)
{
    static const uint8_t mac[6] = {};
    const uint32_t l1 = ip(10, 7, 0, 1), l2 = ip(10, 8, 0, 1), r1 = ip(10, 9, 0, 1);
    // Rebuilds the same three entries for each case, two local ones on LTL 70 and 71 and a remote
    // one, so no case depends on what an earlier one deleted.
    auto fill = [&] {
        lisp_delete_all_mappings(&lisp_mapcache, 1);
        qk_lisp_addr a = a4(l1, 32), b = a4(l2, 32), c = a4(r1, 32), loc = a4(ip(192, 168, 4, 4), 0);
        ASSERT_EQ(lisp_add_mapping_local(&lisp_mapcache, &a, mac, 0, 70, 0), 1u);
        ASSERT_EQ(lisp_add_mapping_local(&lisp_mapcache, &b, mac, 0, 71, 0), 1u);
        ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &c, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    };
    // Looks the EIDs up in the fixed order l1, l2, r1, so the result can be compared with want as
    // it stands.
    auto left = [&] {
        std::vector<uint32_t> out;
        for (uint32_t e : {l1, l2, r1}) {
            qk_lisp_addr a = a4(e, 32);
            if (qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &a, 1)) {
                out.push_back(e);
                lisp_unlock_cache_entry(m, 1);
            }
        }
        return out;
    };
    struct {
        const char *what;
        std::function<void()> run;
        std::vector<uint32_t> want;
    } cases[] = {
        {"all, not enabled", [] { lisp_delete_all_mappings(&lisp_mapcache, 0); }, {l1, l2, r1}},
        {"all", [] { lisp_delete_all_mappings(&lisp_mapcache, 1); }, {}},
        {"local, not enabled", [] { lisp_delete_all_local_mappings(&lisp_mapcache, 0); }, {l1, l2, r1}},
        {"local", [] { lisp_delete_all_local_mappings(&lisp_mapcache, 1); }, {r1}},
        {"remote", [] { lisp_delete_all_remote_mappings(&lisp_mapcache, 1); }, {l1, l2}},
        {"local of LTL 71", [] { lisp_delete_local_mappings(71); }, {l1, r1}},
        {"local outside 10.7/16",
         [] { qk_lisp_del_local_mismatch_mappings(&lisp_mapcache, 1, ip(10, 7, 0, 0), 0xffff0000u); }, {l1, r1}},
        {"mismatch, not enabled",
         [] { qk_lisp_del_local_mismatch_mappings(&lisp_mapcache, 0, ip(10, 7, 0, 0), 0xffff0000u); },
         {l1, l2, r1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fill();
        c.run();
        EXPECT_EQ(left(), c.want);
    }
}

std::mutex g_notes_mu;
std::vector<qk_lisp_notify_msg_t> g_notes;
// Copies the whole message under the lock and keeps no pointer to it. The mutex lets the callback
// run on another thread than the test that reads g_notes.
void on_note(const void *p)
{
    std::lock_guard<std::mutex> g(g_notes_mu);
    qk_lisp_notify_msg_t m;
    memcpy(&m, p, sizeof m);
    g_notes.push_back(m);
}

// What the agent is told: deleting a local EID deregisters it with the
// current RLOC, deleting a complete remote one unsubscribes it, an
// incomplete placeholder goes silently; a local add over a remote entry
// unsubscribes the EID.
TEST_F(LispCache, DeletesAndConversionsTellTheAgent)
{
    qk_dp_register_notification(QK_NOTIFY_LISP, on_note, 0);
    // Swapping under the lock takes the messages and empties the store in one step, so no message
    // is counted twice or lost between steps.
    auto taken = [] {
        std::lock_guard<std::mutex> g(g_notes_mu);
        std::vector<qk_lisp_notify_msg_t> out;
        out.swap(g_notes);
        return out;
    };
    // Drops whatever was collected before, so the check after the adds sees their messages alone.
    taken();
    static const uint8_t mac[6] = {};
    const uint32_t eid_l = ip(10, 6, 0, 1), eid_r = ip(10, 6, 0, 2), eid_i = ip(10, 6, 0, 3), eid_c = ip(10, 6, 0, 4);
    qk_lisp_addr l = a4(eid_l, 32), r = a4(eid_r, 32), in = a4(eid_i, 32), c = a4(eid_c, 32),
                 loc = a4(ip(192, 168, 3, 3), 0), none = a4(0, 0);
    ASSERT_EQ(lisp_add_mapping_local(&lisp_mapcache, &l, mac, 0, 62, 0), 1u);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &r, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &in, &none, QK_LISP_CACHE_INCOMPLETE, 0, 1, 1500, 0, 1), 1u);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &c, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    EXPECT_TRUE(taken().empty()) << "adds tell nothing";

    struct {
        const char *what;
        std::function<uint32_t()> act;
        uint32_t type;  // 0: nothing sent
        uint32_t eid;
    } steps[] = {
        {"local delete", [&] { return lisp_delete_mapping(&lisp_mapcache, &l, nullptr); }, QK_LISP_MSG_DEREGISTER,
         eid_l},
        {"remote delete", [&] { return lisp_delete_mapping(&lisp_mapcache, &r, nullptr); }, QK_LISP_MSG_UNSUBSCRIBE,
         eid_r},
        {"incomplete delete", [&] { return lisp_delete_mapping(&lisp_mapcache, &in, nullptr); }, 0, 0},
        {"local over remote", [&] { return lisp_add_mapping_local(&lisp_mapcache, &c, mac, 0, 62, 1); },
         QK_LISP_MSG_UNSUBSCRIBE, eid_c},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.what);
        EXPECT_EQ(st.act(), 1u);
        // Read straight after the call without waiting, so the test counts on the message having
        // been delivered by the time the call returns.
        std::vector<qk_lisp_notify_msg_t> got = taken();
        if (st.type == 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].msg_type, st.type);
        EXPECT_EQ(got[0].records[0].eid, st.eid);
        if (st.type == QK_LISP_MSG_DEREGISTER) {
            EXPECT_EQ(got[0].records[0].locator, qk_lisp_get_rloc_ip());
        }
    }
    // Takes the same function as the registration; left in place, it would go on collecting
    // messages during later tests.
    qk_dp_unregister_notification(QK_NOTIFY_LISP, on_note);
}

TEST_F(LispCache, AgeingSweepsIncompleteThenUnusedEntries)
{
    qk_lisp_addr a = a4(ip(10, 5, 0, 1), 32), b = a4(ip(10, 5, 0, 2), 32), none = a4(0, 0),
                 loc = a4(ip(192, 168, 1, 1), 0);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &a, &none, QK_LISP_CACHE_INCOMPLETE, 0, 1, 1500, 0, 1), 1u);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &b, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    struct {
        uint8_t flags;
        // Flags 0 leave both entries and 1 removes the incomplete one. The first sweep with 3
        // still spares the complete entry, and the second removes it because nothing has used it
        // in between.
        uint32_t left;
    } steps[] = {{0, 2}, {1, 1}, {3, 1}, {3, 0}};
    for (const auto &s : steps) {
        uint8_t f = s.flags;
        EXPECT_EQ(op_buf(485, &f), 0u);
        EXPECT_EQ(lisp_mapcache.ipv4.count, s.left) << "flags " << (int)s.flags;
    }
}

// Operation 460 walks in tree order and ends at an entry with the
// cookie's address; a lookup with flags 2 returns the counts and zeroes
// them; 471 leaves a local EID; 441 caches an encapsulate action, not a
// drop, and nothing whose locator is this host's RLOC.
TEST_F(LispCache, TheAgentAndToolOperations)
{
    cache_op(QK_LISP_CACHE_OP_ADD, ip(10, 0, 0, 0), 8, QK_LISP_ACTION_ENCAP, ip(192, 168, 2, 1));
    cache_op(QK_LISP_CACHE_OP_ADD, ip(10, 1, 0, 0), 16, QK_LISP_ACTION_NATIVE, ip(192, 168, 2, 1));
    cache_op(QK_LISP_CACHE_OP_ADD, ip(10, 9, 0, 0), 16, 3, ip(192, 168, 2, 1));
    EXPECT_EQ(listing(0), (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16"}));
    cache_op(QK_LISP_CACHE_OP_ADD, ip(10, 0, 0, 0), 16, QK_LISP_ACTION_ENCAP, ip(192, 168, 2, 1));
    EXPECT_EQ(listing(0), (std::vector<std::string>{"10.0.0.0/8"})) << "stops at the cookie's address";
    EXPECT_EQ(listing(1), std::vector<std::string>{}) << "no local entry";

    qk_lisp_addr h = a4(ip(10, 7, 7, 7), 32), loc = a4(ip(192, 168, 2, 1), 0);
    ASSERT_EQ(lisp_add_mapping_remote(&lisp_mapcache, &h, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1500, 0, 1), 1u);
    qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &h, 1);
    ASSERT_NE(m, nullptr);
    // Two different counts, so that a mix-up of the directions would show. They are written into
    // the entry directly while it is held, as no traffic runs here.
    m->r.decap_pkts = 4;
    m->r.encap_pkts = 9;
    lisp_unlock_cache_entry(m, 1);
    // The first query answers 4 and resets the counter, so the same query again must answer 0.
    for (uint32_t want_in : {4u, 0u}) {
        qk_lisp_mapcache_query q{};
        q.eid = ip(10, 7, 7, 7);
        q.flags = 2;
        ASSERT_EQ(op_buf(460, &q), 0u);
        EXPECT_EQ(q.valid, 1u);
        EXPECT_EQ(q.local, 0u);
        uint32_t in, loc_out;
        // The answer's body is raw bytes: the locator at offset 0, the cache state at 4 and the
        // decapsulated packet count at 8. memcpy reads the words without relying on alignment.
        memcpy(&loc_out, q.body, 4);
        memcpy(&in, q.body + 8, 4);
        EXPECT_EQ(loc_out, ip(192, 168, 2, 1));
        EXPECT_EQ(q.body[4], QK_LISP_CACHE_COMPLETE);
        EXPECT_EQ(in, want_in);
    }

    static const uint8_t mac[6] = {};
    qk_lisp_addr l = a4(ip(10, 8, 8, 8), 32);
    ASSERT_EQ(lisp_add_mapping_local(&lisp_mapcache, &l, mac, 0, 61, 0), 1u);
    // A first byte of 1 names a single EID, held in host order at offset 4. With 0 there, as set
    // further down, the operation clears the remote entries and leaves the local one.
    uint8_t rec[8] = {1};
    uint32_t eid = ip(10, 8, 8, 8);
    memcpy(rec + 4, &eid, 4);
    EXPECT_EQ(op_buf(471, rec), 0u);
    m = lisp_find_mapping(&lisp_mapcache, &l, 1);
    EXPECT_NE(m, nullptr) << "a local EID stays";
    lisp_unlock_cache_entry(m, 1);
    rec[0] = 0;
    EXPECT_EQ(op_buf(471, rec), 0u);
    EXPECT_EQ(listing(0), (std::vector<std::string>{"10.8.8.8/32"})) << "every remote entry gone";
}

}  // namespace

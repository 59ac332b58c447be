// The class index (parent and child records, moves, pruning) and the region
// (objects of one owner behind one lock).
#include <malloc.h>

#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "opflex/framework/modb/class_index.h"
#include "opflex/framework/modb/region.h"

using namespace opflex::modb;
using opflex::modb::mointernal::ObjectInstance;

namespace {

std::vector<URI> kids(const ClassIndex& ci, const char* parent, uint64_t prop) {
    std::vector<URI> out;
    ci.getChildren(URI(parent), prop, out);
    std::sort(out.begin(), out.end());
    return out;
}

bool has_parent(const ClassIndex& ci, const char* child) {
    try {
        ci.getParent(URI(child));
        return true;
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Unable to find key in unordered_map.");
        return false;
    }
}

TEST(OfClassIndex, ChildrenMoveAndEmptySetsGo) {
    ClassIndex ci;
    URI p1("/p1/"), p2("/p2/"), c("/p1/c/"), d("/p1/d/");
    EXPECT_TRUE(ci.addChild(p1, 1, c));
    EXPECT_FALSE(ci.addChild(p1, 1, c));
    EXPECT_TRUE(ci.addChild(p1, 1, d));
    EXPECT_EQ(kids(ci, "/p1/", 1), (std::vector<URI>{c, d}));

    // Another property of the same parent, then another parent: a move.
    EXPECT_TRUE(ci.addChild(p1, 2, c));
    EXPECT_EQ(kids(ci, "/p1/", 1), std::vector<URI>{d});
    EXPECT_EQ(ci.getParent(c), ClassIndex::parent_t(p1, 2));
    EXPECT_TRUE(ci.addChild(p2, 1, c));
    EXPECT_TRUE(kids(ci, "/p1/", 2).empty());
    EXPECT_EQ(ci.getParent(c), ClassIndex::parent_t(p2, 1));

    // delChild of a child not in the set still drops its record.
    EXPECT_FALSE(ci.delChild(p1, 1, c));
    EXPECT_FALSE(has_parent(ci, "/p1/c/"));
    EXPECT_EQ(kids(ci, "/p1/", 1), std::vector<URI>{d});
    EXPECT_FALSE(ci.delChild(URI("/none/"), 1, d));
    EXPECT_FALSE(ci.delChild(p1, 9, d));
    EXPECT_TRUE(has_parent(ci, "/p1/d/"));
    EXPECT_TRUE(ci.delChild(p1, 1, d));
    EXPECT_FALSE(has_parent(ci, "/p1/d/"));
    // The parent's last child gone: adding again is a fresh record.
    EXPECT_TRUE(ci.addChild(p1, 1, d));

    std::vector<URI> out = {URI("/keep/")};
    ci.getChildren(URI("/none/"), 1, out);
    ci.getChildren(p1, 7, out);
    EXPECT_EQ(out, std::vector<URI>{URI("/keep/")});
    ci.getChildren(p1, 1, out);
    EXPECT_EQ(out, (std::vector<URI>{URI("/keep/"), d}));
}

TEST(OfClassIndex, ClearChildrenTakesOneProperty) {
    ClassIndex ci;
    URI p("/p/"), a("/p/a/"), b("/p/b/"), c("/p/c/");
    ci.addChild(p, 1, a);
    ci.addChild(p, 1, b);
    ci.addChild(p, 2, c);
    ci.clearChildren(p, 1);
    ci.clearChildren(p, 9);
    ci.clearChildren(URI("/q/"), 1);
    EXPECT_TRUE(kids(ci, "/p/", 1).empty());
    EXPECT_FALSE(has_parent(ci, "/p/a/"));
    EXPECT_FALSE(has_parent(ci, "/p/b/"));
    EXPECT_EQ(kids(ci, "/p/", 2), std::vector<URI>{c});
    EXPECT_TRUE(has_parent(ci, "/p/c/"));
    ci.addInstance(a);
    ci.addInstance(a);
    ci.delInstance(b);
}

// Heap bytes in use; 0 where the allocator does not report them.
size_t heap_in_use() { return mallinfo2().uordblks; }

// Every parent seen once and emptied again must leave nothing behind, by
// delChild and by clearChildren alike: a store that names a new parent for
// each endpoint would otherwise grow for ever.
TEST(OfClassIndex, EmptiedParentsLeaveNothingBehind) {
    if (heap_in_use() == 0) GTEST_SKIP() << "the allocator reports no heap use";
    const int n = 40000;
    for (int clear = 0; clear < 2; ++clear) {
        ClassIndex ci;
        URI c("/c/");
        ci.addChild(URI("/warm/"), 1, c);
        ci.delChild(URI("/warm/"), 1, c);
        size_t before = heap_in_use();
        for (int i = 0; i < n; ++i) {
            URI p("/parent/" + std::to_string(i) + "/with/a/longer/name/");
            ci.addChild(p, 1, c);
            if (clear)
                ci.clearChildren(p, 1);
            else
                ci.delChild(p, 1, c);
        }
        size_t after = heap_in_use();
        // What may stay is the bucket arrays: a few words per parent, well
        // under what one kept parent entry with its URI text costs.
        EXPECT_LT(after > before ? after - before : 0, size_t(n) * 40) << (clear ? "clearChildren" : "delChild");
        std::vector<URI> out;
        ci.getChildren(URI("/parent/0/with/a/longer/name/"), 1, out);
        EXPECT_TRUE(out.empty());
    }
}

class OfRegion : public testing::Test {
protected:
    OfRegion() : region(nullptr, "o") {
        region.addClass(ClassInfo(1, ClassInfo::POLICY, "A", "o", {}, {}));
        region.addClass(ClassInfo(2, ClassInfo::POLICY, "B", "o", {}, {}));
    }
    static boost::shared_ptr<const ObjectInstance> inst(uint64_t cls, uint64_t v) {
        boost::shared_ptr<ObjectInstance> oi = boost::make_shared<ObjectInstance>(cls);
        oi->setUInt64(1, v);
        return oi;
    }
    Region region;
};

TEST_F(OfRegion, PutReplacesAndPutIfModifiedCompares) {
    URI u("/u/");
    auto first = inst(1, 1);
    region.put(1, u, first);
    auto same = inst(1, 1);
    region.put(1, u, same);
    EXPECT_EQ(region.get(u), same);  // put replaces without comparing
    EXPECT_FALSE(region.putIfModified(1, u, first));
    EXPECT_EQ(region.get(u), same);
    auto other = inst(1, 2);
    EXPECT_TRUE(region.putIfModified(1, u, other));
    EXPECT_EQ(region.get(u), other);
    EXPECT_TRUE(region.putIfModified(2, URI("/v/"), inst(2, 1)));
    // One map for all classes of the owner.
    EXPECT_EQ(region.get(URI("/v/"))->getClassId(), 2u);
}

TEST_F(OfRegion, UnknownClassesAndMissingObjects) {
    URI u("/u/");
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0)
                region.put(3, u, inst(3, 1));
            else
                region.putIfModified(3, u, inst(3, 1));
            ADD_FAILURE();
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Unknown class ID");
        }
    }
    EXPECT_THROW(region.get(u), std::out_of_range);
    EXPECT_FALSE(region.remove(1, u));
    EXPECT_THROW(region.remove(3, u), std::out_of_range);
    EXPECT_THROW(region.getParent(1, u), std::out_of_range);

    region.put(1, u, inst(1, 1));
    EXPECT_TRUE(region.remove(1, u));
    EXPECT_THROW(region.get(u), std::out_of_range);
}

TEST_F(OfRegion, ClassIdsShareAnIndexByTheirLow32Bits) {
    URI p("/p/"), c("/p/c/");
    // 0x100000001 has class 1's low 32 bits: it is class 1's index.
    region.put(0x100000001ull, c, inst(1, 1));
    EXPECT_TRUE(region.addChild(77, p, 5, 0x100000001ull, c));
    EXPECT_EQ(region.getParent(1, c), std::make_pair(p, uint64_t(5)));
    // The parent class passed is not used.
    std::vector<URI> out;
    region.getChildren(999, p, 5, 1, out);
    EXPECT_EQ(out, std::vector<URI>{c});
    // Removing an object leaves its records for the store client.
    EXPECT_TRUE(region.remove(1, c));
    EXPECT_EQ(region.getParent(1, c).first, p);
    region.clearChildren(12345, p, 5, 1);
    EXPECT_THROW(region.getParent(1, c), std::out_of_range);
}

}  // namespace

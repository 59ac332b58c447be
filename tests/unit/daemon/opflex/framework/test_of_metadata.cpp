// Model metadata lookups and object instances: typed values, ownership of
// strings and lists over copy and replace, equality.
#include <stdexcept>

#include <gtest/gtest.h>

#include "opflex/framework/modb/model_metadata.h"
#include "opflex/framework/modb/object_instance.h"

using namespace opflex::modb;
using opflex::modb::mointernal::ObjectInstance;
typedef PropertyInfo P;

namespace {

// Checks the exact text as well as the type. Another kind of exception is not caught here and
// fails the test on its way out.
template <typename F>
void expect_missing(F f) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Unable to find key in unordered_map.");
    }
}

TEST(OfMetadata, LookupsByIdAndNameTakeTheLaterEntry) {
    // Both a and b have the value 1. In the class below the name x is used by ids 1 and 2, and id
    // 3 is given twice, as y and as z.
    EnumInfo e("E", {ConstInfo("a", 1), ConstInfo("b", 1), ConstInfo("c", 2)});
    ClassInfo ci(7, ClassInfo::POLICY, "C", "o",
                 {P(1, "x", P::STRING, P::SCALAR), P(2, "x", P::UINT64, P::SCALAR, e), P(3, "y", P::INT64, P::SCALAR),
                  P(3, "z", P::MAC, P::SCALAR)},
                 {1});
    EXPECT_EQ(ci.getProperty("x").getId(), 2u);
    uint64_t id1 = 1;
    // The name x now leads to id 2, but property 1 is still found by its id.
    EXPECT_EQ(ci.getProperty(id1).getName(), "x");
    // A name leads to an id and the id to the property, so y goes to 3 and 3 holds the entry that
    // came last.
    EXPECT_EQ(ci.getProperty("y").getName(), "z");  // id 3 now names z
    EXPECT_EQ(ci.getProperty("y").getType(), P::MAC);
    // Four entries were given, but they are kept by id, and the ids are 1, 2 and 3.
    EXPECT_EQ(ci.getProperties().size(), 3u);
    EXPECT_EQ(ci.getNamingProps(), std::vector<uint64_t>{1});
    expect_missing([&] { ci.getProperty("w"); });
    uint64_t id9 = 9;
    expect_missing([&] { ci.getProperty(id9); });

    const EnumInfo& pe = ci.getProperty("x").getEnumInfo();
    // Value 1 was given to a and then to b, so the later name wins here. In the other direction
    // both names still give 1.
    EXPECT_EQ(pe.getNameById(1), "b");
    EXPECT_EQ(pe.getIdByName("a"), 1u);
    EXPECT_EQ(pe.getIdByName("b"), 1u);
    // The list of constants keeps all three, including the one whose value was reused.
    EXPECT_EQ(pe.getConsts().size(), 3u);
    expect_missing([&] { pe.getNameById(5); });
    // Properties without an enumeration have an empty one.
    const EnumInfo& none = ci.getProperty(id1).getEnumInfo();
    EXPECT_EQ(none.getName(), "");
    expect_missing([&] { none.getIdByName("a"); });

    ClassInfo empty(8, ClassInfo::LOCAL_ONLY, "E", "o", {}, {});
    expect_missing([&] { empty.getProperty("x"); });
    ModelMetadata m("m", {});
    EXPECT_TRUE(m.getClasses().empty());
    P comp(4, "kids", P::COMPOSITE, 7, P::VECTOR);
    EXPECT_EQ(comp.getClassId(), 7u);
    EXPECT_EQ(comp.getCardinality(), P::VECTOR);
}

// A value is found by its id together with its kind and whether it is single or a list. Where the
// id has no such entry the exact lookup message is checked, while for an index past the end of a
// list only the exception type is.
TEST(OfObjectInstance, ValuesAreKeyedByKindAndCardinality) {
    ObjectInstance oi(1);
    expect_missing([&] { oi.getUInt64(5); });
    // Asking for the size of something unset gives 0, whereas reading it throws.
    EXPECT_EQ(oi.getUInt64Size(5), 0u);
    EXPECT_FALSE(oi.isSet(5, P::UINT64, P::SCALAR));

    oi.setUInt64(5, 7);
    // Enumerations of all widths share storage with unsigned integers, so one set answers for all
    // five types.
    for (P::property_type_t t : {P::UINT64, P::ENUM8, P::ENUM16, P::ENUM32, P::ENUM64})
        EXPECT_TRUE(oi.isSet(5, t, P::SCALAR)) << t;
    EXPECT_FALSE(oi.isSet(5, P::UINT64, P::VECTOR));
    EXPECT_FALSE(oi.isSet(5, P::INT64, P::SCALAR));
    EXPECT_EQ(oi.getUInt64Size(5), 0u);

    // A single value and a list under one id live side by side.
    oi.addUInt64(5, 1);
    oi.addUInt64(5, 2);
    EXPECT_EQ(oi.getUInt64(5), 7u);
    EXPECT_EQ(oi.getUInt64(5, 1), 2u);
    EXPECT_THROW(oi.getUInt64(5, 2), std::out_of_range);
    // Unset by way of ENUM8 removes the single value stored as UINT64. The list of two under the
    // same id stays.
    EXPECT_TRUE(oi.unset(5, P::ENUM8, P::SCALAR));
    EXPECT_EQ(oi.getUInt64Size(5), 2u);
    EXPECT_FALSE(oi.unset(5, P::UINT64, P::SCALAR));

    oi.addString(6, "s");
    EXPECT_EQ(oi.getString(6, 0), "s");
    EXPECT_THROW(oi.getString(6, 1), std::out_of_range);
    oi.setMAC(7, std::vector<MAC>());
    // Setting an empty list counts as set, although its size is 0, the same size an unset list
    // reports.
    EXPECT_TRUE(oi.isSet(7, P::MAC, P::VECTOR));
    EXPECT_EQ(oi.getMACSize(7), 0u);
    EXPECT_TRUE(oi.unset(7, P::MAC, P::VECTOR));
    EXPECT_FALSE(oi.unset(7, P::MAC, P::VECTOR));

    oi.setInt64(8, -4);
    oi.setInt64(8, std::vector<int64_t>{-1, 2});
    oi.setString(9, "one");
    oi.setString(9, "two");
    oi.setReference(10, 3, URI("/r/"));
    EXPECT_EQ(oi.getInt64(8), -4);
    EXPECT_EQ(oi.getInt64(8, 0), -1);
    EXPECT_EQ(oi.getString(9), "two");
    EXPECT_EQ(oi.getReference(10), ObjectInstance::reference_t(3, URI("/r/")));
    // Only a single reference was set under id 10, so the list is missing altogether and the
    // lookup itself fails, not the index.
    expect_missing([&] { oi.getReference(10, 0); });
}

// An instance holding lists of every kind.
void fill(ObjectInstance& oi) {
    oi.setString(1, "single");
    oi.setString(2, std::vector<std::string>{"a", "b"});
    oi.setInt64(3, std::vector<int64_t>{-1, -2});
    oi.setUInt64(4, std::vector<uint64_t>{1, 2});
    oi.setMAC(5, std::vector<MAC>{MAC("01:02:03:04:05:06")});
    oi.setReference(6, std::vector<ObjectInstance::reference_t>{{2, URI("/a/")}, {3, URI("/b/")}});
    oi.setMAC(7, MAC("aa:bb:cc:dd:ee:ff"));
}

TEST(OfObjectInstance, CopiesAreDeepAndOutliveTheOriginal) {
    // On the heap so that it can be deleted before the copy is read. A copy that shared a string
    // or list would then read freed memory.
    ObjectInstance* orig = new ObjectInstance(1);
    fill(*orig);
    ObjectInstance copy(*orig);
    EXPECT_TRUE(copy == *orig);
    // Grows the original's list to three. The copy must still report two.
    orig->addString(2, "c");
    orig->setString(1, "changed");
    EXPECT_TRUE(copy != *orig);
    // Taken by value, so its URI has to stay readable after the instance is deleted.
    ObjectInstance::reference_t ref = orig->getReference(6, 1);
    delete orig;
    EXPECT_EQ(ref.second.toString(), "/b/");
    EXPECT_EQ(copy.getStringSize(2), 2u);
    EXPECT_EQ(copy.getString(1), "single");
    EXPECT_EQ(copy.getReference(6, 0).second.toString(), "/a/");
    EXPECT_EQ(copy.getMAC(5, 0).toString(), "01:02:03:04:05:06");

    // Value assignment: replaces what the target owned, survives self-assignment.
    ObjectInstance::Value a, b;
    a.type = P::STRING;
    a.cardinality = P::VECTOR;
    // A Value owns what its pointer refers to, so each side gets its own allocation and clear()
    // frees it.
    a.value = new std::vector<std::string>{"x"};
    b.type = P::STRING;
    b.cardinality = P::SCALAR;
    b.value = new std::string("y");
    // Has to free the string b owned, take over the type and cardinality, and copy the vector
    // rather than the pointer.
    b = a;
    // An assignment that freed the target first would destroy the list it was about to copy.
    b = b;
    EXPECT_TRUE(a == b);
    a.clear();
    // a has already been cleared, so this reads b's own vector.
    EXPECT_EQ(boost::get<std::vector<std::string>*>(b.value)->at(0), "x");
    ObjectInstance::Value blank;
    EXPECT_FALSE(blank == blank);  // a value holding nothing equals nothing
}

TEST(OfObjectInstance, Equality) {
    // The class ids 1 and 2 differ on purpose: equality looks only at the values.
    ObjectInstance a(1), b(2);
    fill(a);
    // Same values, set in another order, other class: equal.
    b.setMAC(7, MAC("aa:bb:cc:dd:ee:ff"));
    b.setReference(6, std::vector<ObjectInstance::reference_t>{{2, URI("/a/")}, {3, URI("/b/")}});
    b.setMAC(5, std::vector<MAC>{MAC("01:02:03:04:05:06")});
    b.setUInt64(4, std::vector<uint64_t>{1, 2});
    b.setInt64(3, std::vector<int64_t>{-1, -2});
    b.setString(2, std::vector<std::string>{"a", "b"});
    b.setString(1, "single");
    EXPECT_TRUE(a == b);

    ObjectInstance c(a);
    c.setUInt64(4, std::vector<uint64_t>{2, 1});
    EXPECT_TRUE(a != c);  // list order counts
    ObjectInstance d(a), e(a);
    d.setUInt64(9, std::vector<uint64_t>{});
    // Compared in both directions, since a comparison that walks only one side's values would miss
    // the extra entry from the other side.
    EXPECT_TRUE(d != e);  // an empty list is not no list
    EXPECT_TRUE(e != d);
    ObjectInstance f(a);
    // Only the class id of the second reference changes, from 3 to 4. The URI is the same, so both
    // halves of a reference count.
    f.setReference(6, std::vector<ObjectInstance::reference_t>{{2, URI("/a/")}, {4, URI("/b/")}});
    EXPECT_TRUE(a != f);
}

}  // namespace

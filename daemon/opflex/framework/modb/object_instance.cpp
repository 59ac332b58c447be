/*
 * Keeps the property values of an object in one hash map, keyed so that a scalar and a list with
 * the same property id are separate entries. Setters find or create the entry and pass it to
 * scalar_set, vector_set or vector_entry, which keep the tags and the variant in step; getters
 * build the same key and unpack the variant. Strings and lists sit behind raw pointers, so copying
 * and freeing go through two visitors. Comparison works on contents, which lets
 * Region::putIfModified tell a real change from a rewrite. No lock is taken here.
 */
#include "opflex/framework/modb/object_instance.h"

#include <boost/container_hash/hash.hpp>

namespace opflex {
namespace modb {

// Covers the same three fields that key_eq compares; a field added to the key has to be added in
// both places. The enums are cast to int so that they hash as plain integers.
std::size_t hash_value(const prop_key_t& key) {
    std::size_t seed = 0;
    boost::hash_combine(seed, static_cast<int>(key.get<0>()));
    boost::hash_combine(seed, static_cast<int>(key.get<1>()));
    boost::hash_combine(seed, key.get<2>());
    return seed;
}

namespace mointernal {

namespace {

typedef ObjectInstance::reference_t reference_t;

// Enumerated kinds are held as UINT64.
PropertyInfo::property_type_t stored_kind(PropertyInfo::property_type_t type) {
    // Applied by isSet and unset: asking for (ENUM8, SCALAR, 5) looks up (UINT64, SCALAR, 5), the
    // key that setUInt64(5, v) writes. Without this, enumerated properties would look unset.
    switch (type) {
    case PropertyInfo::ENUM8:
    case PropertyInfo::ENUM16:
    case PropertyInfo::ENUM32:
    case PropertyInfo::ENUM64: return PropertyInfo::UINT64;
    default: return type;
    }
}

// Setters and getters build their keys here or in vector_key, so both sides agree. The kind passed
// must already be a stored one, as stored_kind is not applied.
prop_key_t scalar_key(PropertyInfo::property_type_t type, uint64_t prop_id) {
    return prop_key_t(type, PropertyInfo::SCALAR, prop_id);
}

prop_key_t vector_key(PropertyInfo::property_type_t type, uint64_t prop_id) {
    return prop_key_t(type, PropertyInfo::VECTOR, prop_id);
}

// Deep copy of what src holds into dst (which holds nothing).
struct copy_visitor : boost::static_visitor<> {
    // Its variant must be blank on entry, because assigning over an owning pointer would leak what
    // it points to.
    ObjectInstance::Value& dst;
    explicit copy_visitor(ObjectInstance::Value& d) : dst(d) {}
    template <typename T>
    void operator()(const T& v) const { dst.value = v; }
    // Partial ordering of templates picks this overload for the pointer members. Copying the
    // pointer itself would leave two Values deleting the same string or list.
    template <typename T>
    void operator()(T* const& v) const { dst.value = new T(*v); }
};

// Deletes through the pointer members and leaves the by-value ones to the variant. The pointer is
// left dangling, so clear puts blank in its place right after.
struct free_visitor : boost::static_visitor<> {
    template <typename T>
    void operator()(T&) const {}
    template <typename T>
    void operator()(T*& v) const { delete v; }
};

// Compares the strings or lists pointed to, not the addresses, since two instances own separate
// copies. The pointer form of boost::get gives null on a type mismatch instead of throwing, which
// makes the result false.
template <typename T>
bool ptr_equal(const ObjectInstance::Value& a, const ObjectInstance::Value& b) {
    T* const* pa = boost::get<T*>(&a.value);
    T* const* pb = boost::get<T*>(&b.value);
    if (!pa || !pb) return false;
    return **pa == **pb;
}

// Counterpart of ptr_equal for members the variant holds by value.
template <typename T>
bool val_equal(const ObjectInstance::Value& a, const ObjectInstance::Value& b) {
    const T* pa = boost::get<T>(&a.value);
    const T* pb = boost::get<T>(&b.value);
    if (!pa || !pb) return false;
    return *pa == *pb;
}

}  // namespace

// The state in which operator[] of the map starts an entry; the setter that asked for it then
// writes the real tags and value.
ObjectInstance::Value::Value() : type(PropertyInfo::COMPOSITE), cardinality(PropertyInfo::SCALAR) {}

// The variant is already blank, its first type, when the visitor runs, as copy_visitor requires.
ObjectInstance::Value::Value(const Value& val) : type(val.type), cardinality(val.cardinality) {
    boost::apply_visitor(copy_visitor(*this), val.value);
}

ObjectInstance::Value& ObjectInstance::Value::operator=(const Value& val) {
    // Self-assignment would otherwise free the very string or list about to be copied.
    if (this == &val) return *this;
    clear();
    type = val.type;
    cardinality = val.cardinality;
    boost::apply_visitor(copy_visitor(*this), val.value);
    return *this;
}

ObjectInstance::Value::~Value() { clear(); }

void ObjectInstance::Value::clear() {
    boost::apply_visitor(free_visitor(), value);
    // Going blank keeps a second clear, or the destructor, from deleting the same pointer again.
    value = boost::blank();
}

ObjectInstance::ObjectInstance(uint64_t class_id) : classId(class_id) {}

// Copying the map runs Value's copy constructor for its entries, so the new instance has its own
// strings and lists and can be changed while the source is being read.
ObjectInstance::ObjectInstance(const ObjectInstance& oi) : classId(oi.classId), values(oi.values) {}

bool ObjectInstance::isSet(uint64_t prop_id, PropertyInfo::property_type_t type,
                           PropertyInfo::cardinality_t cardinality) const {
    // Kind and cardinality must match as well as the id: after setUInt64(5, 7), a query for
    // (UINT64, VECTOR, 5) or (STRING, SCALAR, 5) gives false.
    return values.find(prop_key_t(stored_kind(type), cardinality, prop_id)) != values.end();
}

bool ObjectInstance::unset(uint64_t prop_id, PropertyInfo::property_type_t type,
                           PropertyInfo::cardinality_t cardinality) {
    // erase returns the number of entries removed, 0 or 1 here, and the destructor of the erased
    // Value frees what it owned.
    return values.erase(prop_key_t(stored_kind(type), cardinality, prop_id)) > 0;
}

namespace {

// The reference form of boost::get throws boost::bad_get if the variant holds another type. An
// unset property fails earlier, in the at call of the getter.
template <typename T>
const T& scalar_get(const ObjectInstance::Value& v) {
    return boost::get<T>(v.value);
}

// Refers to the list owned by the entry, not to a copy.
template <typename T>
const std::vector<T>& vector_get(const ObjectInstance::Value& v) {
    return *boost::get<std::vector<T>*>(v.value);
}

// An unset list counts as length 0, so a loop up to the size needs no isSet check, while the
// indexed getters throw for the same property. Using find keeps a read from adding an entry.
template <typename T, typename M>
size_t vector_size(const M& values, PropertyInfo::property_type_t type, uint64_t prop_id) {
    auto it = values.find(vector_key(type, prop_id));
    if (it == values.end()) return 0;
    std::vector<T>* const* p = boost::get<std::vector<T>*>(&it->second.value);
    return p ? (*p)->size() : 0;
}

// The entry's list, made empty when it holds none yet.
template <typename T>
std::vector<T>& vector_entry(ObjectInstance::Value& v, PropertyInfo::property_type_t type) {
    // Null for an entry just created, which is still blank. addUInt64(5, 7) therefore makes a
    // list, and a following addUInt64(5, 8) finds it and leaves {7, 8}.
    std::vector<T>** p = boost::get<std::vector<T>*>(&v.value);
    if (p) return **p;
    v.clear();
    v.type = type;
    v.cardinality = PropertyInfo::VECTOR;
    std::vector<T>* list = new std::vector<T>();
    v.value = list;
    return *list;
}

// Replaces the whole list. An empty input leaves an entry with an empty list, so isSet is true
// while the size is 0.
template <typename T>
void vector_set(ObjectInstance::Value& v, PropertyInfo::property_type_t type, const std::vector<T>& value) {
    // Copied before the clear, so that a failed allocation leaves the old list in place.
    std::vector<T>* list = new std::vector<T>(value);
    v.clear();
    v.type = type;
    v.cardinality = PropertyInfo::VECTOR;
    v.value = list;
}

// For strings T is std::string*, and the entry takes ownership of the pointer; the clear frees the
// string it replaces.
template <typename T>
void scalar_set(ObjectInstance::Value& v, PropertyInfo::property_type_t type, const T& value) {
    v.clear();
    v.type = type;
    v.cardinality = PropertyInfo::SCALAR;
    v.value = value;
}

}  // namespace

// Like the other single-value getters, throws std::out_of_range when the property is not set;
// there is no default value.
uint64_t ObjectInstance::getUInt64(uint64_t prop_id) const {
    return scalar_get<uint64_t>(values.at(scalar_key(PropertyInfo::UINT64, prop_id)));
}
uint64_t ObjectInstance::getUInt64(uint64_t prop_id, uint32_t index) const {
    // The outer at throws for an unset list, the inner one for an index at or past its length.
    return vector_get<uint64_t>(values.at(vector_key(PropertyInfo::UINT64, prop_id))).at(index);
}
size_t ObjectInstance::getUInt64Size(uint64_t prop_id) const {
    return vector_size<uint64_t>(values, PropertyInfo::UINT64, prop_id);
}
int64_t ObjectInstance::getInt64(uint64_t prop_id) const {
    return scalar_get<int64_t>(values.at(scalar_key(PropertyInfo::INT64, prop_id)));
}
int64_t ObjectInstance::getInt64(uint64_t prop_id, uint32_t index) const {
    return vector_get<int64_t>(values.at(vector_key(PropertyInfo::INT64, prop_id))).at(index);
}
size_t ObjectInstance::getInt64Size(uint64_t prop_id) const {
    return vector_size<int64_t>(values, PropertyInfo::INT64, prop_id);
}
// Hands out the instance's own string. The reference ends when the property is set again or unset,
// or when the instance is destroyed.
const std::string& ObjectInstance::getString(uint64_t prop_id) const {
    return *scalar_get<std::string*>(values.at(scalar_key(PropertyInfo::STRING, prop_id)));
}
// An element reference can also be ended by addString, whose push_back may move the elements.
const std::string& ObjectInstance::getString(uint64_t prop_id, uint32_t index) const {
    return vector_get<std::string>(values.at(vector_key(PropertyInfo::STRING, prop_id))).at(index);
}
size_t ObjectInstance::getStringSize(uint64_t prop_id) const {
    return vector_size<std::string>(values, PropertyInfo::STRING, prop_id);
}
const MAC& ObjectInstance::getMAC(uint64_t prop_id) const {
    return scalar_get<MAC>(values.at(scalar_key(PropertyInfo::MAC, prop_id)));
}
const MAC& ObjectInstance::getMAC(uint64_t prop_id, uint32_t index) const {
    return vector_get<MAC>(values.at(vector_key(PropertyInfo::MAC, prop_id))).at(index);
}
size_t ObjectInstance::getMACSize(uint64_t prop_id) const {
    return vector_size<MAC>(values, PropertyInfo::MAC, prop_id);
}
// Returned by value, so the pair outlives later changes to the instance.
reference_t ObjectInstance::getReference(uint64_t prop_id) const {
    return scalar_get<reference_t>(values.at(scalar_key(PropertyInfo::REFERENCE, prop_id)));
}
reference_t ObjectInstance::getReference(uint64_t prop_id, uint32_t index) const {
    return vector_get<reference_t>(values.at(vector_key(PropertyInfo::REFERENCE, prop_id))).at(index);
}
size_t ObjectInstance::getReferenceSize(uint64_t prop_id) const {
    return vector_size<reference_t>(values, PropertyInfo::REFERENCE, prop_id);
}

// Overwrites an earlier scalar but leaves a list under the same id alone, as that has its own key.
void ObjectInstance::setUInt64(uint64_t prop_id, uint64_t value) {
    scalar_set(values[scalar_key(PropertyInfo::UINT64, prop_id)], PropertyInfo::UINT64, value);
}
void ObjectInstance::setUInt64(uint64_t prop_id, const std::vector<uint64_t>& value) {
    vector_set(values[vector_key(PropertyInfo::UINT64, prop_id)], PropertyInfo::UINT64, value);
}
// Appends without looking for duplicates; adding 7 twice gives a list of two.
void ObjectInstance::addUInt64(uint64_t prop_id, uint64_t value) {
    vector_entry<uint64_t>(values[vector_key(PropertyInfo::UINT64, prop_id)], PropertyInfo::UINT64).push_back(value);
}
void ObjectInstance::setInt64(uint64_t prop_id, int64_t value) {
    scalar_set(values[scalar_key(PropertyInfo::INT64, prop_id)], PropertyInfo::INT64, value);
}
void ObjectInstance::setInt64(uint64_t prop_id, const std::vector<int64_t>& value) {
    vector_set(values[vector_key(PropertyInfo::INT64, prop_id)], PropertyInfo::INT64, value);
}
void ObjectInstance::addInt64(uint64_t prop_id, int64_t value) {
    vector_entry<int64_t>(values[vector_key(PropertyInfo::INT64, prop_id)], PropertyInfo::INT64).push_back(value);
}
void ObjectInstance::setString(uint64_t prop_id, const std::string& value) {
    // Copied before the old string is freed, so the reference that getString returned for this
    // same property can be passed in.
    std::string* s = new std::string(value);
    scalar_set(values[scalar_key(PropertyInfo::STRING, prop_id)], PropertyInfo::STRING, s);
}
void ObjectInstance::setString(uint64_t prop_id, const std::vector<std::string>& value) {
    vector_set(values[vector_key(PropertyInfo::STRING, prop_id)], PropertyInfo::STRING, value);
}
void ObjectInstance::addString(uint64_t prop_id, const std::string& value) {
    vector_entry<std::string>(values[vector_key(PropertyInfo::STRING, prop_id)], PropertyInfo::STRING)
        .push_back(value);
}
void ObjectInstance::setMAC(uint64_t prop_id, const MAC& value) {
    scalar_set(values[scalar_key(PropertyInfo::MAC, prop_id)], PropertyInfo::MAC, value);
}
void ObjectInstance::setMAC(uint64_t prop_id, const std::vector<MAC>& value) {
    vector_set(values[vector_key(PropertyInfo::MAC, prop_id)], PropertyInfo::MAC, value);
}
void ObjectInstance::addMAC(uint64_t prop_id, const MAC& value) {
    vector_entry<MAC>(values[vector_key(PropertyInfo::MAC, prop_id)], PropertyInfo::MAC).push_back(value);
}
// Neither the class id nor the URI is looked up in the store, so a reference may name an object
// that does not exist.
void ObjectInstance::setReference(uint64_t prop_id, uint64_t class_id, const URI& uri) {
    scalar_set(values[scalar_key(PropertyInfo::REFERENCE, prop_id)], PropertyInfo::REFERENCE,
               reference_t(class_id, uri));
}
void ObjectInstance::setReference(uint64_t prop_id, const std::vector<reference_t>& value) {
    vector_set(values[vector_key(PropertyInfo::REFERENCE, prop_id)], PropertyInfo::REFERENCE, value);
}
void ObjectInstance::addReference(uint64_t prop_id, uint64_t class_id, const URI& uri) {
    vector_entry<reference_t>(values[vector_key(PropertyInfo::REFERENCE, prop_id)], PropertyInfo::REFERENCE)
        .push_back(reference_t(class_id, uri));
}

bool operator==(const ObjectInstance::Value& lhs, const ObjectInstance::Value& rhs) {
    // A scalar 7 and a list {7} differ here already. Past this point the tags of one side select
    // the variant member for both.
    if (lhs.type != rhs.type || lhs.cardinality != rhs.cardinality) return false;
    bool vec = lhs.cardinality == PropertyInfo::VECTOR;
    switch (lhs.type) {
    case PropertyInfo::REFERENCE:
        return vec ? ptr_equal<std::vector<reference_t>>(lhs, rhs) : val_equal<reference_t>(lhs, rhs);
    // A single string is held by pointer too, so both cases go through ptr_equal.
    case PropertyInfo::STRING:
        return vec ? ptr_equal<std::vector<std::string>>(lhs, rhs) : ptr_equal<std::string>(lhs, rhs);
    case PropertyInfo::INT64:
        return vec ? ptr_equal<std::vector<int64_t>>(lhs, rhs) : val_equal<int64_t>(lhs, rhs);
    case PropertyInfo::UINT64:
    case PropertyInfo::ENUM8:
    case PropertyInfo::ENUM16:
    case PropertyInfo::ENUM32:
    case PropertyInfo::ENUM64:
        return vec ? ptr_equal<std::vector<uint64_t>>(lhs, rhs) : val_equal<uint64_t>(lhs, rhs);
    case PropertyInfo::MAC:
        return vec ? ptr_equal<std::vector<MAC>>(lhs, rhs) : val_equal<MAC>(lhs, rhs);
    default: return false;
    }
}

bool operator!=(const ObjectInstance::Value& lhs, const ObjectInstance::Value& rhs) { return !(lhs == rhs); }

// Looks at the property values, not at the class ids. Entries are found by key, so the iteration
// order of the two maps does not matter.
bool operator==(const ObjectInstance& lhs, const ObjectInstance& rhs) {
    for (const auto& e : lhs.values) {
        auto it = rhs.values.find(e.first);
        if (it == rhs.values.end() || it->second != e.second) return false;
    }
    // Values present on both sides were compared above, which leaves extra keys on the right: with
    // property 5 in lhs and 5 and 6 in rhs, the first loop passes and this one returns false.
    for (const auto& e : rhs.values)
        if (lhs.values.find(e.first) == lhs.values.end()) return false;
    return true;
}

bool operator!=(const ObjectInstance& lhs, const ObjectInstance& rhs) { return !(lhs == rhs); }

}  // namespace mointernal
}  // namespace modb
}  // namespace opflex

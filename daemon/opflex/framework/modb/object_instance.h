// The property values of one managed object, keyed by (kind, cardinality,
// property id). A single string and every list are owned through a pointer
// of the value. A stored instance is never changed: a change copies it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/blank.hpp>
#include <boost/tuple/tuple.hpp>
#include <boost/unordered_map.hpp>
#include <boost/variant.hpp>

#include "opflex/framework/modb/mac.h"
#include "opflex/framework/modb/property_info.h"
#include "opflex/framework/modb/uri.h"

namespace opflex {
namespace modb {

// In a stored key the kind is REFERENCE, STRING, INT64, UINT64 or MAC; enumerated kinds are folded
// into UINT64 before a lookup.
typedef boost::tuple<PropertyInfo::property_type_t, PropertyInfo::cardinality_t, uint64_t> prop_key_t;
// Combined from a zero seed: kind, cardinality, property id.
std::size_t hash_value(const prop_key_t& key);

namespace mointernal {

// The set methods replace, the add methods append, and the indexed getters walk a list with the
// help of the Size methods. There is no locking, so an instance must not change once other threads
// can reach it.
class ObjectInstance {
public:
    // Class id of the object referred to, then its URI.
    typedef std::pair<uint64_t, URI> reference_t;

    // A tagged slot: type and cardinality tell which variant member is in use, and the three must
    // change together, since comparison picks the member to read from the tags. Copies are deep.
    class Value {
    public:
        Value();
        Value(const Value& val);
        Value& operator=(const Value& val);
        ~Value();

        // Releases what the value owns; it then holds nothing.
        void clear();

        // COMPOSITE until a setter fills the value, then the stored kind.
        PropertyInfo::property_type_t type;
        PropertyInfo::cardinality_t cardinality;
        // blank comes first so that a default-constructed variant has nothing to free. The
        // visitors handle a further pointer type through their pointer overloads, but operator==
        // needs its own case for it.
        boost::variant<boost::blank, uint64_t, int64_t, std::string*, reference_t, MAC, std::vector<uint64_t>*,
                       std::vector<int64_t>*, std::vector<std::string>*, std::vector<reference_t>*,
                       std::vector<MAC>*>
            value;
    };

    explicit ObjectInstance(uint64_t class_id);
    // The starting point of a change: the copy is edited while readers keep the stored instance.
    ObjectInstance(const ObjectInstance& oi);
    ObjectInstance& operator=(const ObjectInstance&) = delete;

    uint64_t getClassId() const { return classId; }

    // Accepts enumerated kinds as well. An empty list counts as set.
    bool isSet(uint64_t prop_id, PropertyInfo::property_type_t type, PropertyInfo::cardinality_t cardinality) const;
    // Returns whether there was a value to remove.
    bool unset(uint64_t prop_id, PropertyInfo::property_type_t type, PropertyInfo::cardinality_t cardinality);

    // Throws std::out_of_range if unset. Enumerated values are read through this too.
    uint64_t getUInt64(uint64_t prop_id) const;
    uint64_t getUInt64(uint64_t prop_id, uint32_t index) const;
    // Valid indexes run from 0 to one less than this; an unset list gives 0.
    size_t getUInt64Size(uint64_t prop_id) const;
    int64_t getInt64(uint64_t prop_id) const;
    int64_t getInt64(uint64_t prop_id, uint32_t index) const;
    size_t getInt64Size(uint64_t prop_id) const;
    // The reference lasts until the property changes or the instance is destroyed.
    const std::string& getString(uint64_t prop_id) const;
    const std::string& getString(uint64_t prop_id, uint32_t index) const;
    size_t getStringSize(uint64_t prop_id) const;
    const MAC& getMAC(uint64_t prop_id) const;
    const MAC& getMAC(uint64_t prop_id, uint32_t index) const;
    size_t getMACSize(uint64_t prop_id) const;
    reference_t getReference(uint64_t prop_id) const;
    reference_t getReference(uint64_t prop_id, uint32_t index) const;
    size_t getReferenceSize(uint64_t prop_id) const;

    void setUInt64(uint64_t prop_id, uint64_t value);
    void setUInt64(uint64_t prop_id, const std::vector<uint64_t>& value);
    // Starts the list if there is none yet.
    void addUInt64(uint64_t prop_id, uint64_t value);
    void setInt64(uint64_t prop_id, int64_t value);
    void setInt64(uint64_t prop_id, const std::vector<int64_t>& value);
    void addInt64(uint64_t prop_id, int64_t value);
    void setString(uint64_t prop_id, const std::string& value);
    void setString(uint64_t prop_id, const std::vector<std::string>& value);
    void addString(uint64_t prop_id, const std::string& value);
    void setMAC(uint64_t prop_id, const MAC& value);
    void setMAC(uint64_t prop_id, const std::vector<MAC>& value);
    void addMAC(uint64_t prop_id, const MAC& value);
    void setReference(uint64_t prop_id, uint64_t class_id, const URI& uri);
    void setReference(uint64_t prop_id, const std::vector<reference_t>& value);
    void addReference(uint64_t prop_id, uint64_t class_id, const URI& uri);

private:
    // Names the hash function for the map outright, so the map does not depend on a default hash
    // for tuples.
    struct key_hash {
        std::size_t operator()(const prop_key_t& k) const { return hash_value(k); }
    };
    // Must agree with hash_value: keys equal here have to hash alike.
    struct key_eq {
        bool operator()(const prop_key_t& a, const prop_key_t& b) const {
            return a.get<0>() == b.get<0>() && a.get<1>() == b.get<1>() && a.get<2>() == b.get<2>();
        }
    };
    typedef boost::unordered_map<prop_key_t, Value, key_hash, key_eq> prop_map_t;

    // Fixed at construction and left out of operator==.
    uint64_t classId;
    prop_map_t values;

    friend bool operator==(const ObjectInstance& lhs, const ObjectInstance& rhs);
};

// True when both hold the same keys with equal values, list order included.
bool operator==(const ObjectInstance& lhs, const ObjectInstance& rhs);
bool operator!=(const ObjectInstance& lhs, const ObjectInstance& rhs);
bool operator==(const ObjectInstance::Value& lhs, const ObjectInstance::Value& rhs);
bool operator!=(const ObjectInstance::Value& lhs, const ObjectInstance::Value& rhs);

}  // namespace mointernal
}  // namespace modb
}  // namespace opflex

// Managed objects to and from their JSON form: {subject, uri, properties
// [{name, data}], children, parent_subject, parent_uri, parent_relation}.
// The writer works with any RapidJSON writer and writes the object followed
// by its descendants, depth first; the reader stores one object, links it
// to its parent and, when asked, drops the children it no longer lists.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "opflex/framework/logging/logger.h"
#include "opflex/framework/modb/object_store.h"
#include "opflex/framework/modb/store_client.h"

namespace opflex {
namespace engine {
namespace internal {

// Turns a stored object and its descendants into a run of JSON objects, and declares the
// operations for the way back. serialize takes the class description from the store and the
// instance from the StoreClient it is given, then passes the set properties to serialize_value.
// That hands values one by one to serialize_scalar, which sends references and enums on to
// serialize_ref and serialize_enum. Composite properties yield lists of children instead of data;
// serialize writes those lists as URIs and then follows them recursively. The writing side keeps
// no state between calls.
class MOSerializer {
public:
    class Listener {
    public:
        virtual ~Listener() {}
        // Told once per object a reading changed.
        virtual void remoteObjectUpdated(uint64_t class_id, const modb::URI& uri) = 0;
    };

    MOSerializer(modb::ObjectStore* store, Listener* listener = nullptr);
    ~MOSerializer();
    MOSerializer(const MOSerializer&) = delete;
    MOSerializer& operator=(const MOSerializer&) = delete;

    // Throws std::out_of_range, before writing anything, for an unknown class
    // or an object not stored.
    template <typename T>
    void serialize(uint64_t class_id, const modb::URI& uri, modb::mointernal::StoreClient& client, T& writer);

    template <typename T>
    void serialize_ref(modb::mointernal::StoreClient& client, T& writer,
                       std::pair<uint64_t, modb::URI>& ref);

    template <typename T>
    void serialize_enum(modb::mointernal::StoreClient& client, const modb::PropertyInfo& pinfo, T& writer,
                        uint64_t value);

    void deserialize(const rapidjson::Value& mo, modb::mointernal::StoreClient& client, bool replaceChildren,
                     modb::notification_map_t* notifs);
    void deserialize_ref(modb::mointernal::StoreClient& client, const modb::PropertyInfo& pinfo,
                         const rapidjson::Value& v, modb::mointernal::ObjectInstance& oi, bool scalar);
    void deserialize_enum(modb::mointernal::StoreClient& client, const modb::PropertyInfo& pinfo,
                          const rapidjson::Value& v, modb::mointernal::ObjectInstance& oi, bool scalar);

private:
    // The writing templates look up class descriptions through this plain pointer, so the store
    // has to outlive their calls.
    modb::ObjectStore* store;
    Listener* listener;

    template <typename T>
    static void write_string(T& writer, const std::string& s) {
        // Passing the length keeps a string with embedded zero bytes whole; the pointer alone
        // would end it at the first one.
        writer.String(s.c_str(), static_cast<rapidjson::SizeType>(s.length()));
    }
    template <typename T>
    void serialize_value(modb::mointernal::StoreClient& client, const modb::PropertyInfo& pinfo,
                         const modb::mointernal::ObjectInstance& oi, T& writer);
    template <typename T>
    void serialize_scalar(modb::mointernal::StoreClient& client, const modb::PropertyInfo& pinfo,
                          const modb::mointernal::ObjectInstance& oi, T& writer, bool scalar, uint32_t i);
};

template <typename T>
void MOSerializer::serialize_ref(modb::mointernal::StoreClient&, T& writer, std::pair<uint64_t, modb::URI>& ref) {
    const modb::ClassInfo* ci;
    try {
        // The lookup comes before StartObject, so an unknown class id gives a plain null and not a
        // half-written object. serialize has already written the "data" key by now, so some value
        // has to follow.
        ci = &store->getClassInfo(ref.first);
    } catch (const std::out_of_range&) {
        writer.Null();
        OF_LOG(11) << "Could not find class for " << ref.first;
        return;
    }
    writer.StartObject();
    writer.Key("subject");
    write_string(writer, ci->getName());
    writer.Key("reference_uri");
    write_string(writer, ref.second.toString());
    writer.EndObject();
}

template <typename T>
void MOSerializer::serialize_enum(modb::mointernal::StoreClient&, const modb::PropertyInfo& pinfo, T& writer,
                                  uint64_t value) {
    try {
        // getNameById throws before the writer is touched, so the handler can still put a null in
        // this value's place and keep the JSON well formed.
        write_string(writer, pinfo.getEnumInfo().getNameById(value));
    } catch (const std::out_of_range&) {
        writer.Null();
        OF_LOG(10) << "No name of type " << pinfo.getEnumInfo().getName() << " found for value " << value;
    }
}

// One value: the single value when scalar, else element i of the list.
template <typename T>
void MOSerializer::serialize_scalar(modb::mointernal::StoreClient& client, const modb::PropertyInfo& pinfo,
                                    const modb::mointernal::ObjectInstance& oi, T& writer, bool scalar, uint32_t i) {
    using modb::PropertyInfo;
    uint64_t id = pinfo.getId();
    switch (pinfo.getType()) {
    case PropertyInfo::REFERENCE: {
        std::pair<uint64_t, modb::URI> ref = scalar ? oi.getReference(id) : oi.getReference(id, i);
        serialize_ref(client, writer, ref);
        break;
    }
    case PropertyInfo::STRING: write_string(writer, scalar ? oi.getString(id) : oi.getString(id, i)); break;
    case PropertyInfo::INT64: writer.Int64(scalar ? oi.getInt64(id) : oi.getInt64(id, i)); break;
    case PropertyInfo::UINT64: writer.Uint64(scalar ? oi.getUInt64(id) : oi.getUInt64(id, i)); break;
    case PropertyInfo::MAC: write_string(writer, (scalar ? oi.getMAC(id) : oi.getMAC(id, i)).toString()); break;
    // Enums of all four widths are read through the unsigned 64-bit accessor, then written by name
    // instead of number.
    case PropertyInfo::ENUM8:
    case PropertyInfo::ENUM16:
    case PropertyInfo::ENUM32:
    case PropertyInfo::ENUM64:
        serialize_enum(client, pinfo, writer, scalar ? oi.getUInt64(id) : oi.getUInt64(id, i));
        break;
    // A type without a case still gets a value, because the caller has already written the key or
    // opened the array.
    default: writer.Null(); break;
    }
}

// Chooses between a bare value and a JSON array by cardinality. The element count comes from the
// size accessor that matches the type, and must agree with the accessor serialize_scalar reads
// with, or the indexes would run over the wrong list.
template <typename T>
void MOSerializer::serialize_value(modb::mointernal::StoreClient& client, const modb::PropertyInfo& pinfo,
                                   const modb::mointernal::ObjectInstance& oi, T& writer) {
    using modb::PropertyInfo;
    if (pinfo.getCardinality() == PropertyInfo::SCALAR) {
        serialize_scalar(client, pinfo, oi, writer, true, 0);
        return;
    }
    uint64_t id = pinfo.getId();
    size_t n = 0;
    switch (pinfo.getType()) {
    case PropertyInfo::REFERENCE: n = oi.getReferenceSize(id); break;
    case PropertyInfo::STRING: n = oi.getStringSize(id); break;
    case PropertyInfo::INT64: n = oi.getInt64Size(id); break;
    case PropertyInfo::MAC: n = oi.getMACSize(id); break;
    // Covers UINT64 and the enum types, which serialize_scalar also reads with getUInt64. A type
    // with its own accessor needs a case in both switches.
    default: n = oi.getUInt64Size(id); break;
    }
    writer.StartArray();
    // A list of three is read at indexes 0, 1 and 2; a list of none leaves an empty array.
    for (size_t i = 0; i < n; ++i) serialize_scalar(client, pinfo, oi, writer, false, static_cast<uint32_t>(i));
    writer.EndArray();
}

template <typename T>
void MOSerializer::serialize(uint64_t class_id, const modb::URI& uri, modb::mointernal::StoreClient& client,
                             T& writer) {
    using modb::PropertyInfo;
    // Both lookups have to stay ahead of StartObject: they are what throws for an unknown class or
    // a missing object, while the writer is still untouched.
    const modb::ClassInfo& ci = store->getClassInfo(class_id);
    boost::shared_ptr<const modb::mointernal::ObjectInstance> oi = client.get(class_id, uri);

    writer.StartObject();
    writer.Key("subject");
    write_string(writer, ci.getName());
    writer.Key("uri");
    write_string(writer, uri.toString());
    writer.Key("properties");
    writer.StartArray();
    // Keyed by class id, so children come out in ascending class id and not in property order:
    // composite properties of classes 7 and then 3 list the children of class 3 first. The same
    // map drives the recursion below, which keeps the two orders alike.
    std::map<uint64_t, std::vector<modb::URI>> children;
    for (const auto& p : ci.getProperties()) {
        const PropertyInfo& pinfo = p.second;
        // Tested ahead of the range check below, so composites are collected wherever their type
        // stands in the enumeration.
        if (pinfo.getType() == PropertyInfo::COMPOSITE) {
            client.getChildren(class_id, uri, pinfo.getId(), pinfo.getClassId(), children[pinfo.getClassId()]);
            continue;
        }
        // Types numbered after ENUM64 are left out altogether, without even a name entry.
        if (pinfo.getType() > PropertyInfo::ENUM64) continue;
        // An unset property is omitted, so the output tells it apart from one set to zero or to an
        // empty string.
        if (!oi->isSet(pinfo.getId(), pinfo.getType(), pinfo.getCardinality())) continue;
        writer.StartObject();
        writer.Key("name");
        write_string(writer, pinfo.getName());
        writer.Key("data");
        serialize_value(client, pinfo, *oi, writer);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("children");
    writer.StartArray();
    for (const auto& c : children)
        for (const modb::URI& child : c.second) write_string(writer, child.toString());
    writer.EndArray();

    try {
        // The parent, its class and the relation are all looked up before the first parent key is
        // written. An out_of_range from any of them, as for an object without a parent, therefore
        // leaves out all three members together.
        std::pair<modb::URI, uint64_t> parent = client.getParent(class_id, uri);
        uint64_t prop_id = parent.second;
        const modb::ClassInfo& pci = store->getPropClassInfo(prop_id);
        const PropertyInfo& pprop = pci.getProperty(prop_id);
        writer.Key("parent_subject");
        write_string(writer, pci.getName());
        writer.Key("parent_uri");
        write_string(writer, parent.first.toString());
        writer.Key("parent_relation");
        write_string(writer, pprop.getName());
    } catch (const std::out_of_range&) {
    }
    writer.EndObject();

    // Runs after EndObject, so descendants follow the object as siblings and are not nested in it;
    // the caller needs an open array to hold them. If A lists B then C, and B has a child D, the
    // order is A, B, D, C.
    for (const auto& c : children)
        for (const modb::URI& child : c.second) serialize(c.first, child, client, writer);
}

}  // namespace internal
}  // namespace engine
}  // namespace opflex

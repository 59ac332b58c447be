// An object listener that hands each change to a C callback.
#pragma once
#include <cstdint>

#include "opflex/framework/modb/object_listener.h"
#include "opflex/framework/ofcore/ofcore_c.h"

namespace opflex {
namespace ofcore {

class CObjectListener : public modb::ObjectListener {
public:
    CObjectListener(void* user_data, ofnotify_p callback) : user_data_(user_data), callback_(callback) {}
    ~CObjectListener() override {}
    void objectUpdated(uint64_t class_id, const modb::URI& uri) override {
        callback_(user_data_, class_id, reinterpret_cast<ofuri_p>(&uri));
    }

private:
    void* user_data_;
    ofnotify_p callback_;
};

}  // namespace ofcore
}  // namespace opflex

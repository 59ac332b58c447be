/*
 * Gives the tests a policy store to write into and a record of what was logged. The fixture turns
 * log capture on before it creates the framework and off after destroying it, so lines from both
 * ends are kept. Policy writes go through a mutator that exists only while policy() runs its
 * callback, and the add, link and remove helpers work on that mutator. The captured lines are
 * shared state behind one mutex.
 */
#include "opflexm_env.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "opflex/framework/modb/mo.h"
#include "opflex/framework/modb/uri_builder.h"
#include "opflex/framework/ofcore/of_framework.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace ofm {

namespace {
std::mutex lines_mutex;
std::vector<std::string> the_lines;
// Written by log_start and put back by log_stop, so the two calls must pair up: a second start in
// a row would save the already raised flags.
uint32_t saved_flags[2];
uint32_t saved_file;
}  // namespace

URI policy_uri(const std::string &cls, const std::string &name)
{
    return opflex::modb::URIBuilder().addElement("PolicyUniverse").addElement(cls).addElement(name).build();
}

URI child_uri(const URI &parent, const std::string &cls)
{
    // With parent "/PolicyUniverse/GbpEpGroup/g/" and cls "GbpeInstContext" this gives
    // "/PolicyUniverse/GbpEpGroup/g/GbpeInstContext/".
    return opflex::modb::URIBuilder(parent).addElement(cls).build();
}

bool stored(offramework_p fw, uint64_t cls, const URI &uri)
{
    try {
        // The lookup reports a missing object by throwing; other exceptions still reach the test.
        opflex::modb::mointernal::MO::resolveOI(*reinterpret_cast<opflex::ofcore::OFFramework *>(fw), cls, uri);
        return true;
    } catch (const std::out_of_range &) {
        return false;
    }
}

void log_start()
{
    {
        std::lock_guard<std::mutex> g(lines_mutex);
        the_lines.clear();
    }
    saved_flags[0] = qk_debug_print_qkopflexm;
    saved_flags[1] = qk_debug_print_qkopflexm_modb;
    // Or-ing turns on the low five bits and keeps the others: 0x20 becomes 0x3f.
    qk_debug_print_qkopflexm |= 0x1f;
    qk_debug_print_qkopflexm_modb |= 0x1f;
    saved_file = qk_debug_log_file;
    qk_debug_log_file = 0;
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        std::lock_guard<std::mutex> g(lines_mutex);
        the_lines.push_back(e->text);
        return 0;
    });
}

void log_stop()
{
    qk_log_set_forward(nullptr);
    qk_debug_print_qkopflexm = saved_flags[0];
    qk_debug_print_qkopflexm_modb = saved_flags[1];
    qk_debug_log_file = saved_file;
}

std::vector<std::string> log_lines()
{
    std::lock_guard<std::mutex> g(lines_mutex);
    return the_lines;
}

// Counts lines, not occurrences: a line holding part twice adds 1, and an empty part matches every
// line.
size_t logged(const std::string &part)
{
    std::lock_guard<std::mutex> g(lines_mutex);
    size_t n = 0;
    for (const std::string &l : the_lines)
        n += l.find(part) != std::string::npos;
    return n;
}

void log_clear()
{
    std::lock_guard<std::mutex> g(lines_mutex);
    the_lines.clear();
}

}  // namespace ofm

void OfmStore::SetUp()
{
    FwTest::SetUp();
    ofm::log_start();
    ASSERT_EQ(offramework_create(&fw), OF_ESUCCESS);
    ofmetadata_p md = nullptr;
    ASSERT_EQ(ofredizavu_get_metadata(&md), OF_ESUCCESS);
    ASSERT_EQ(offramework_set_model(fw, md), OF_ESUCCESS);
    ASSERT_EQ(offramework_start(fw), OF_ESUCCESS);
    ASSERT_EQ(ofredizavu_create_root_element(fw, "prod"), OF_ESUCCESS);
}

void OfmStore::TearDown()
{
    // A failed assertion in SetUp still leads here, possibly before a framework was made.
    if (fw) {
        EXPECT_EQ(offramework_destroy(&fw), OF_ESUCCESS);
    }
    ofm::log_stop();
    FwTest::TearDown();
}

void OfmStore::policy(const std::function<void()> &fn)
{
    opflex::modb::Mutator mutator(*reinterpret_cast<opflex::ofcore::OFFramework *>(fw), "policyreg");
    // Points at a local, so the helpers may be called only from inside fn.
    m = &mutator;
    fn();
    m = nullptr;
    mutator.commit();
}

ofm::oi_t OfmStore::add(uint64_t cls, const std::string &cls_name, const std::string &name)
{
    ofm::URI uri = ofm::policy_uri(cls_name, name);
    ofm::oi_t oi = m->addChild(redizavu::POLICY_UNIVERSE, ofm::URI("/PolicyUniverse/"),
                               redizavu::child_rel(redizavu::POLICY_UNIVERSE, cls), cls, uri);
    oi->setString(redizavu::prop(cls, redizavu::NAME), name);
    // Returned so that the callback can set further properties before the commit.
    return oi;
}

ofm::oi_t OfmStore::add_child(uint64_t parent_cls, const ofm::URI &parent, uint64_t cls, const std::string &cls_name)
{
    return m->addChild(parent_cls, parent, redizavu::child_rel(parent_cls, cls), cls, ofm::child_uri(parent, cls_name));
}

void OfmStore::link(uint64_t parent_cls, const ofm::URI &parent, uint64_t rsrc_cls, const std::string &rsrc_name,
                    uint64_t target_cls, const ofm::URI &target)
{
    add_child(parent_cls, parent, rsrc_cls, rsrc_name)
        ->setReference(redizavu::prop(rsrc_cls, redizavu::RSRC_TARGET), target_cls, target);
}

void OfmStore::remove(uint64_t cls, const ofm::URI &uri)
{
    m->remove(cls, uri);
}

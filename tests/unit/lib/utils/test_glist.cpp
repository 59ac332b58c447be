// Generic lists.
#include <string>
#include <vector>

#include "qk_glist.h"
#include "utils_lists_fixture.h"

namespace {

// The sign orders the listed value against the given one, and 0 means equal, which insert takes as
// a duplicate and lookup as a hit. The difference must fit an int, as it does for the small values
// used here.
int cmp_int(const void *listed, const void *given)
{
    return *static_cast<const int *>(listed) - *static_cast<const int *>(given);
}

// Follows the next links from head to null and never looks at tail, prev or count, so tests that
// care about those check them separately. The data of every element must point to an int.
std::vector<int> values(qklist_header *l)
{
    std::vector<int> v;
    for (qklist_element *e = l->head; e; e = e->next)
        v.push_back(*static_cast<int *>(e->data));
    return v;
}

// Tests compare this pool's avail_objects before and after a call to see whether an automatic list
// gave its elements back.
qk_mempool_t *element_pool() { return qk_mempool_find("qklist_elements"); }

using GenericList = UtilsLists;

// The first expectation needs the id counter still at 0, so no list may be created ahead of it.
TEST_F(GenericList, CreateIdsFlagsAndDestroy)
{
    EXPECT_EQ(qk_list_get_qk_list_ID(), 0u);
    qklist_header own;
    // Out-of-range input on purpose: 0x10005 keeps its low 16 bits, 5, and of the flags 0xFFFF
    // only 0xff0c get through, with INIT added by create.
    qklist_header *a = qk_list_create(&own, 0x10005, "own", 0xFFFF);
    // A null header makes create take one from the pool "qklist_headers" and mark it with the POOL
    // flag.
    qklist_header *b = qk_list_create(nullptr, 0, nullptr, QKLIST_FLAG_AUTOMATIC);
    qklist_header *c = qk_list_create(nullptr, 0, "c", 0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(qk_list_get_qk_list_ID(), 3u);
    EXPECT_EQ(a->id, 0u);
    EXPECT_EQ(c->id, 2u);
    EXPECT_EQ(a->max, 5u) << "16 bits of the maximum";
    EXPECT_EQ(a->flags, QKLIST_FLAG_INIT | 0xff0c);
    EXPECT_EQ(b->flags, QKLIST_FLAG_INIT | QKLIST_FLAG_POOL | QKLIST_FLAG_AUTOMATIC);
    EXPECT_STREQ(b->name, "(unknown)");
    EXPECT_EQ(qk_list_get_action(a), &qk_list_action_vectors_default);
    EXPECT_EQ(qk_list_get_info(a)(a, nullptr), 0);
    EXPECT_EQ(qk_list_get_listQ(), 0);

    // The user flags are the upper byte, and each call returns them as they stand after the
    // change: 0xff00 less 0x0f00 is 0xf000, then 0x0100 makes it 0xf100.
    EXPECT_EQ(qk_list_clear_flags_user(a, 0x0f00), 0xf000);
    EXPECT_EQ(qk_list_get_flags_user(a, 0xffff), 0xf000);
    EXPECT_EQ(qk_list_set_flags_user(a, 0x0100), 0xf100);
    EXPECT_EQ(qk_list_set_automatic(a, 0) & QKLIST_FLAG_AUTOMATIC, 0);
    EXPECT_EQ(qk_list_is_automatic(a), 0);
    EXPECT_EQ(qk_list_set_interrupt_safe(a, 0) & QKLIST_FLAG_INTR_SAFE, 0);
    EXPECT_FALSE(cap.logged("Change State")) << "an empty list changes quietly";
    // A non-empty list is warned about and changed anyway.
    int y = 2;
    qklist_element ye = {};
    a->max = 0;
    ASSERT_EQ(a->action->enqueue(a, &ye, &y), 1);
    EXPECT_EQ(qk_list_set_interrupt_safe(a, 1) & QKLIST_FLAG_INTR_SAFE, QKLIST_FLAG_INTR_SAFE);
    EXPECT_TRUE(cap.logged("List(0): Change State - warning! non-empty list 0x"));
    a->action->dequeue(a);

    qk_mempool_t *headers = qk_mempool_find("qklist_headers");
    // Taken while b and c still hold pool headers, so their two destroys must raise it by exactly
    // 2. The header of a is caller storage and never counts here.
    uint32_t avail = headers->avail_objects;
    qk_list_destroy(b);
    qk_list_destroy(c);
    EXPECT_EQ(headers->avail_objects, avail + 2);
    qk_list_destroy(a);
    EXPECT_EQ(own.flags, 0) << "caller storage: flags cleared";
    int x = 1;
    // The action pointer outlives the destroy, so both calls still reach the list functions, which
    // refuse because the INIT flag is gone.
    EXPECT_EQ(own.action->enqueue(&own, nullptr, &x), 0) << "an uninitialised list refuses";
    EXPECT_EQ(own.action->dequeue(&own), nullptr);
}

TEST_F(GenericList, AutomaticListWithMaxReturnsRefusedElements)
{
    qklist_header *l = qk_list_create(nullptr, 2, "max2", QKLIST_FLAG_AUTOMATIC);
    int v[3] = {1, 2, 3};
    EXPECT_EQ(l->action->enqueue(l, nullptr, &v[0]), 1);
    // Requeue puts its element at the head, which is why the order below is 2, 1.
    EXPECT_EQ(l->action->requeue(l, nullptr, &v[1]), 1);
    // Read while the list holds two pool elements: a refused enqueue or a lookup must leave it
    // unchanged, and emptying the list must add 2.
    uint32_t avail = element_pool()->avail_objects;
    EXPECT_EQ(l->action->enqueue(l, nullptr, &v[2]), 0);
    EXPECT_EQ(element_pool()->avail_objects, avail) << "the third element went back";
    EXPECT_EQ(values(l), (std::vector<int>{2, 1}));
    EXPECT_EQ(l->action->lookup(l, nullptr, &v[0], cmp_int), &v[0]);
    EXPECT_EQ(l->action->lookup(l, nullptr, &v[2], cmp_int), nullptr);
    EXPECT_EQ(element_pool()->avail_objects, avail) << "scratch elements went back";
    EXPECT_EQ(l->action->dequeue(l), &v[1]);
    // With no element given, remove finds the entry by its data pointer.
    EXPECT_EQ(l->action->remove(l, nullptr, &v[0]), &v[0]);
    EXPECT_EQ(l->action->dequeue(l), nullptr);
    EXPECT_EQ(element_pool()->avail_objects, avail + 2);
    qk_list_destroy(l);
}

TEST_F(GenericList, SortedInsertRefusesDuplicates)
{
    qklist_header h;
    qk_list_create(&h, 0, "sorted", 0);
    // The two 3s are equal to cmp_int but have different addresses, so the results show which one
    // a call returned.
    int v[4] = {3, 5, 1, 3};
    qklist_element e[4] = {};
    // The order 3, 5, 1 inserts into an empty list, then at the tail, then at the head.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(h.action->insert(&h, &e[i], &v[i], cmp_int), 1);
    EXPECT_EQ(values(&h), (std::vector<int>{1, 3, 5}));
    // A refused insert leaves e[3] off the list, so it can serve again in the next calls and as
    // the scratch element of a lookup.
    EXPECT_EQ(h.action->insert(&h, &e[3], &v[3], cmp_int), 0);
    EXPECT_EQ(h.action->insert(&h, &e[3], &v[3], nullptr), 0);
    EXPECT_EQ(h.action->insert(&h, &e[0], &v[3], cmp_int), 0) << "an element already on a list";
    EXPECT_EQ(h.action->lookup(&h, nullptr, &v[0], cmp_int), nullptr) << "plain list without element";
    // Lookup returns the data already listed, &v[0], and not the equal data it was given.
    EXPECT_EQ(h.action->lookup(&h, &e[3], &v[3], cmp_int), &v[0]);
    EXPECT_EQ(h.tail, &e[1]);
    // Remove by data, and by an element of another list.
    qklist_header other;
    qk_list_create(&other, 0, "other", 0);
    qklist_element oe = {};
    int ov = 9;
    other.action->enqueue(&other, &oe, &ov);
    // The element's owner is checked: oe sits on other, so h will not remove it.
    EXPECT_EQ(h.action->remove(&h, &oe, nullptr), nullptr);
    EXPECT_EQ(h.action->remove(&h, nullptr, &v[0]), &v[0]);
    // Removal clears the owner field, and insert relies on that field to tell a free element from
    // a listed one.
    EXPECT_EQ(e[0].list, nullptr);
    EXPECT_EQ(values(&h), (std::vector<int>{1, 5}));
    other.action->dequeue(&other);
    // Lists are drained before destroy, since destroying a non-empty one is reported as an error.
    // Dequeue returns null once the list is empty.
    while (h.action->dequeue(&h)) {
    }
    qk_list_destroy(&other);
    qk_list_destroy(&h);
}

TEST_F(GenericList, MoveMergeAndActionTables)
{
    qklist_header a, b;
    qk_list_create(&a, 0, "a", 0);
    qk_list_create(&b, 3, "b", 0);
    int v[4] = {1, 2, 3, 4};
    qklist_element e[4] = {};
    for (int i = 0; i < 4; i++)
        a.action->enqueue(&a, &e[i], &v[i]);
    // Move is given no source list; it takes the element off the list it is on and appends it to
    // the target.
    EXPECT_EQ(qk_list_move(&b, &e[1]), &e[1]);
    EXPECT_EQ(values(&a), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(values(&b), (std::vector<int>{2}));
    EXPECT_EQ(e[1].list, &b);
    EXPECT_EQ(qk_list_move(&b, nullptr), nullptr);

    // The check is on the combined count, 1 + 3 = 4, and a refusal moves nothing.
    EXPECT_EQ(qk_list_merge(&b, &a), 0) << "b's maximum of 3 is below 4";
    // A maximum of 0 means no limit.
    b.max = 0;
    EXPECT_EQ(qk_list_merge(&b, &a), 1);
    // The source elements follow b's own in their old order, and each gets b as its new owner.
    EXPECT_EQ(values(&b), (std::vector<int>{2, 1, 3, 4}));
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.head, nullptr);
    EXPECT_EQ(e[3].list, &b);
    EXPECT_EQ(qk_list_merge(&b, &a), 1) << "an empty source";

    // A custom table: null slots take the defaults; merging it is refused.
    qk_list_action_vectors_t custom = {};
    custom.dequeue = [](qklist_header *) -> void * { return nullptr; };
    // The empty slots are filled in the caller's own table, so custom itself changes.
    EXPECT_EQ(qk_list_set_action(&a, &custom), 1);
    EXPECT_EQ(custom.enqueue, qk_list_enqueue_default);
    EXPECT_EQ(custom.requeue, qk_list_requeue_default);
    EXPECT_EQ(custom.insert, qk_list_insert_default);
    EXPECT_EQ(custom.remove, qk_list_remove_default);
    EXPECT_EQ(custom.lookup, qk_list_lookup_default);
    EXPECT_EQ(a.action->dequeue(&a), nullptr);
    int x = 5;
    qklist_element xe = {};
    // Gives a an element, and b has no maximum now, so only the custom table can be the reason for
    // the refused merge.
    a.action->enqueue(&a, &xe, &x);
    EXPECT_EQ(qk_list_merge(&b, &a), 0);
    EXPECT_EQ(b.count, 4u);
    // Has to come before the final dequeue of a: the custom one returns null without unlinking,
    // and xe would stay on the list.
    EXPECT_EQ(qk_list_set_action(&a, nullptr), 1);
    EXPECT_EQ(a.action, &qk_list_action_vectors_default);
    EXPECT_EQ(qk_list_set_action(nullptr, nullptr), 0);

    while (b.action->dequeue(&b)) {
    }
    a.action->dequeue(&a);
    qk_list_destroy(&a);
    qk_list_destroy(&b);
}

TEST_F(GenericList, GuardedWalkAndPrimitives)
{
    qklist_header h;
    qk_list_create(&h, 0, "walk", 0);
    int v[3] = {1, 2, 3};
    qklist_element e[3] = {};
    for (int i = 0; i < 3; i++)
        h.action->enqueue(&h, &e[i], &v[i]);
    // The walker keeps the current element, its successor and its data in its own variables, and
    // the check compares them with the list before it steps on.
    qklist_element *cur = h.head, *next = cur->next;
    void *data = cur->data;
    EXPECT_EQ(qk_list_check(&cur, &next, &data), 1);
    EXPECT_EQ(cur, &e[1]);
    EXPECT_EQ(qk_list_check(&cur, &next, &data), 1);
    EXPECT_EQ(cur, &e[2]);
    // Stepping past the last element still returns 1, so 1 with a null cur is a normal end, while
    // 0 is a walk cut short.
    EXPECT_EQ(qk_list_check(&cur, &next, &data), 1);
    EXPECT_EQ(cur, nullptr) << "the walk ended";

    cur = h.head;
    next = cur->next;
    data = cur->data;
    // The saved next now names an element that is off the list, while the head's real successor is
    // e[2].
    h.action->remove(&h, &e[1], nullptr);
    EXPECT_EQ(qk_list_check(&cur, &next, &data), 0) << "the next element was removed";
    EXPECT_EQ(cur, nullptr);

    // A successor whose back link no longer names the current element.
    cur = h.head;
    next = cur->next;
    data = cur->data;
    qklist_element *back = next->prev;
    next->prev = nullptr;
    EXPECT_EQ(qk_list_check(&cur, &next, &data), 0) << "the back link was damaged";
    // The primitives below need sound links. The element is reached from the head because the
    // check may have changed next.
    h.head->next->prev = back;

    // Primitives: insert after the tail moves the tail; remove fixes the ends.
    qk_list_insert_element(&h, &e[2], &e[1]);
    EXPECT_EQ(h.tail, &e[1]);
    EXPECT_EQ(values(&h), (std::vector<int>{1, 3, 2}));
    qk_list_remove_element(&h, &e[1]);
    EXPECT_EQ(h.tail, &e[2]);
    EXPECT_EQ(e[1].list, nullptr);
    EXPECT_EQ(h.count, 2u);

    // Excise ignores the element's own (damaged) links.
    qklist_element *damaged = &e[0];
    damaged->next = damaged->prev = reinterpret_cast<qklist_element *>(0x1);
    // With e[0] at the head and its next unusable, the successor e[2] can only be reached from the
    // tail. It is also the return value.
    EXPECT_EQ(qk_list_excise(&h, damaged), &e[2]);
    EXPECT_EQ(h.head, &e[2]);
    EXPECT_EQ(h.count, 1u);
    qklist_element stranger = {};
    EXPECT_EQ(qk_list_excise(&h, &stranger), nullptr) << "only elements on the list";
    EXPECT_EQ(h.count, 1u);
    h.action->dequeue(&h);
    qk_list_destroy(&h);
}

TEST_F(GenericList, DestroyingANonEmptyListIsReported)
{
    qklist_header h;
    qk_list_create(&h, 0, "busy", 0);
    qklist_element e = {};
    int v = 1;
    h.action->enqueue(&h, &e, &v);
    qk_list_destroy(&h);
    EXPECT_TRUE(cap.logged("Removed a non-empty list"));
    EXPECT_TRUE(cap.logged("Subsequent calls to this function will return without removing list elements"));
    EXPECT_EQ(h.flags, 0) << "the header is still released";
    qklist_header *p = qk_list_create(nullptr, 0, "after", 0);
    qk_mempool_t *headers = qk_mempool_find("qklist_headers");
    uint32_t avail = headers->avail_objects;
    qk_list_destroy(p);
    EXPECT_EQ(headers->avail_objects, avail + 1) << "later destroys work while not unloading";

    // While the data path unloads, destroys stop after such a find and only
    // count. The count lasts for the life of the process and only this test
    // adds to it, so a repeated run first brings it to the next logged one.
    static uint32_t refused;
    // Create still works with this flag set; only destroy changes, and only because the non-empty
    // list was found above.
    qk_list_is_vib_unload = 1;
    p = qk_list_create(nullptr, 0, "unloading", 0);
    avail = headers->avail_objects;
    cap.clear();
    // On a first run refused is 0 and the loop does nothing. On a second it starts at 2 and makes
    // 98 quiet calls to reach 100.
    for (; refused % 100 != 0; refused++)
        qk_list_destroy(p);
    EXPECT_FALSE(cap.logged("Destroy list failed"));
    // Of these two calls the first, number 1 or 101, is logged and the second is not.
    qk_list_destroy(p);
    qk_list_destroy(p);
    refused += 2;
    EXPECT_EQ(headers->avail_objects, avail);
    EXPECT_TRUE(cap.logged("Destroy list failed " + std::to_string(refused - 1) +
                           " times due to memory corruption"));
    EXPECT_FALSE(cap.logged("Destroy list failed " + std::to_string(refused) + " times"));
    // The flag is global, so leaving it set would make destroys in later tests fail too. The
    // refused calls left p intact, and it can now be released.
    qk_list_is_vib_unload = 0;
    qk_list_destroy(p);
    EXPECT_EQ(headers->avail_objects, avail + 1);
}

}  // namespace

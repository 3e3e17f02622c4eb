/*
 * Checks tree234 by running random operations on a tree and on a plain vector of pointers side by
 * side, comparing results after each step. A sorted tree is ordered by cmp_int, while a tree made
 * with a null comparison is ordered by insertion position alone. Elements are caller-owned ints
 * that must outlive the tree, and results are compared as pointers, so an equal value at another
 * address counts as wrong. Smaller tests pin down empty trees, duplicates, null keys and refused
 * operations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/tree234.h"

namespace {

// Compares the ints pointed to, not the addresses. Explicit comparisons avoid the overflow a
// subtraction could have.
int cmp_int(void *a, void *b) {
    int x = *static_cast<int *>(a), y = *static_cast<int *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Every relation of findnear234 answered by a sorted vector.
int *model_near(std::vector<int *> &model, int key, int rel, int *index) {
    // pos is the number of elements below key. With 1, 4, 9 and key 4, pos is 1 and LT, LTE, GT,
    // GTE give 0, 1, 2, 1. With key 5, pos is 2 and they give 1, 1, 2, 2.
    auto lo = std::lower_bound(model.begin(), model.end(), key, [](int *e, int k) { return *e < k; });
    int pos = int(lo - model.begin());
    bool found = lo != model.end() && **lo == key;
    int want;
    switch (rel) {
    case REL234_EQUAL: want = found ? pos : -1; break;
    case REL234_LT: want = pos - 1; break;
    case REL234_LTE: want = found ? pos : pos - 1; break;
    case REL234_GT: want = found ? pos + 1 : pos; break;
    default: want = pos; break;
    }
    // Falling off either end means no such element, and index is then left untouched.
    if (want < 0 || want >= int(model.size()))
        return nullptr;
    *index = want;
    return model[size_t(want)];
}

TEST(Tree234, SortedAgainstModel) {
    std::mt19937 rng(1234);
    // Sized once and never grown, so the element addresses held by tree and model stay valid.
    std::vector<int> storage(4000);
    for (int i = 0; i < 4000; i++)
        storage[size_t(i)] = i;
    tree234 *t = make234(cmp_int);
    std::vector<int *> model;
    for (int step = 0; step < 60000; step++) {
        int k = int(rng() % 4000);
        int *e = &storage[size_t(k)];
        auto it = std::lower_bound(model.begin(), model.end(), k, [](int *x, int key) { return *x < key; });
        bool present = it != model.end() && **it == k;
        // Half of the steps insert, a quarter remove by value and a quarter remove by position.
        switch (rng() % 4) {
        case 0:
        case 1: {
            int *r = static_cast<int *>(insert234(t, e));
            ASSERT_EQ(r, present ? *it : e);
            if (!present)
                model.insert(it, e);
            break;
        }
        case 2: {
            // The key is a local copy, so getting the stored element back proves the search went
            // by value.
            void *r = remove234(t, &k);
            ASSERT_EQ(r, present ? *it : nullptr);
            if (present)
                model.erase(it);
            break;
        }
        default: {
            if (model.empty())
                break;
            int idx = int(rng() % model.size());
            ASSERT_EQ(removeat234(t, idx), model[size_t(idx)]);
            model.erase(model.begin() + idx);
        }
        }
        ASSERT_EQ(count234(t), int(model.size()));
        // A full walk is costly, so it runs only on every 97th step.
        if (step % 97 == 0) {
            for (size_t i = 0; i < model.size(); i++)
                ASSERT_EQ(at234(t, int(i)), model[i]);
            ASSERT_EQ(at234(t, int(model.size())), nullptr);
            ASSERT_EQ(at234(t, -1), nullptr);
        }
        // Keys run from -1 to 4000, one beyond the stored range 0 to 3999 at each end.
        int key = int(rng() % 4002) - 1;
        for (int rel = REL234_EQUAL; rel <= REL234_GTE; rel++) {
            int want_idx = -7, got_idx = -7;
            int *want = model_near(model, key, rel, &want_idx);
            void *got = findnearat234(t, &key, nullptr, rel, &got_idx);
            ASSERT_EQ(got, want) << "rel " << rel << " key " << key;
            if (want) {
                ASSERT_EQ(got_idx, want_idx);
            }
        }
    }
    drop234(t);
}

TEST(Tree234, IndexedAgainstModel) {
    std::mt19937 rng(99);
    // The values are all zero and never looked at. Each step inserts its own address at most once.
    std::vector<int> storage(100000);
    tree234 *t = make234(nullptr);
    std::vector<int *> model;
    for (int step = 0; step < 50000; step++) {
        // An empty model forces an insertion, which also keeps the modulo below from dividing by
        // zero. Otherwise two steps in three insert, so the tree keeps growing.
        if (model.empty() || rng() % 3) {
            // The extra one lets idx equal the size, which appends.
            int idx = int(rng() % (model.size() + 1));
            int *e = &storage[size_t(step)];
            ASSERT_EQ(insertat234(t, e, idx), e);
            model.insert(model.begin() + idx, e);
        } else {
            int idx = int(rng() % model.size());
            ASSERT_EQ(removeat234(t, idx), model[size_t(idx)]);
            model.erase(model.begin() + idx);
        }
        ASSERT_EQ(count234(t), int(model.size()));
        if (step % 101 == 0) {
            for (size_t i = 0; i < model.size(); i++)
                ASSERT_EQ(at234(t, int(i)), model[i]);
        }
    }
    // Out of range and wrong-kind operations fail softly.
    int x = 0;
    EXPECT_EQ(insertat234(t, &x, count234(t) + 1), nullptr);
    EXPECT_EQ(insertat234(t, &x, -1), nullptr);
    EXPECT_EQ(insert234(t, &x), nullptr);
    EXPECT_EQ(removeat234(t, count234(t)), nullptr);
    drop234(t);
}

TEST(Tree234, EdgeCases) {
    int a = 1, b = 2, b2 = 2, c = 3;
    tree234 *t = make234(cmp_int);
    EXPECT_EQ(count234(t), 0);
    EXPECT_EQ(findnear234(t, nullptr, nullptr, REL234_LT), nullptr);
    insert234(t, &b);
    insert234(t, &a);
    insert234(t, &c);
    EXPECT_EQ(insert234(t, &b2), &b);  // the element already there
    // A null key with LT acts as if above every element and finds the last; with GT it finds the
    // first.
    EXPECT_EQ(findnear234(t, nullptr, nullptr, REL234_LT), &c);
    EXPECT_EQ(findnear234(t, nullptr, nullptr, REL234_GT), &a);
    int idx = -1;
    EXPECT_EQ(findat234(t, &b2, nullptr, &idx), &b);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(insertat234(t, &a, 0), nullptr);  // sorted trees refuse positions
    drop234(t);

    tree234 *u = make234(nullptr);
    insertat234(u, &a, 0);
    insertat234(u, &c, 1);  // at the count: appends
    // Inserting at 1 pushes c from position 1 to 2.
    insertat234(u, &b, 1);
    EXPECT_EQ(at234(u, 0), &a);
    EXPECT_EQ(at234(u, 1), &b);
    EXPECT_EQ(at234(u, 2), &c);
    EXPECT_EQ(at234(u, 3), nullptr);
    drop234(u);
}

TEST(Tree234DeathTest, NullKeyNeedsLtOrGt) {
    tree234 *t = make234(cmp_int);
    // The statement dies in a separate process, so the tree here is intact and still has to be
    // dropped.
    EXPECT_DEATH(findnear234(t, nullptr, nullptr, REL234_EQUAL), "relation == REL234_LT");
    drop234(t);
}

}  // namespace

/*
 * Keeps a sequence of pointers in a balanced 2-3-4 tree, reachable by index and, when a comparison
 * function is given, by sorted key. Each node caches the sizes of its subtrees, so a position is
 * found by subtracting counts on the way down. Sorted operations first turn a key into a position
 * with find_pos and then use the positional ones. Insertion splits full nodes on the way back up,
 * and removal refills empty ones. The elements belong to the caller; just the nodes are allocated
 * and freed here.
 */
#include "core/tree234.h"

#include <cassert>

#include "core/misc.h"

// Between operations a node has one to three elements and, unless it is a leaf, nelem + 1
// children; a leaf has none. kids[i] holds what comes before elems[i], and counts[i] is the size
// of that child. All leaves lie at the same depth.
struct node234 {
    node234 *parent;
    node234 *kids[4];
    int counts[4];
    void *elems[3];
    int nelem;
};

// A null root is the empty tree. A null cmp marks an unsorted tree, filled by index.
struct tree234 {
    node234 *root;
    cmpfn234 cmp;
};

namespace {

node234 *node_new() {
    auto *n = static_cast<node234 *>(mem_new(1, sizeof(node234)));
    *n = node234{};
    return n;
}

// Adds the node's own elements to the cached counts, without descending. The node's counts must
// therefore be current, which is why changes are normalized from the bottom up.
int subtree_size(const node234 *n) {
    if (!n)
        return 0;
    int s = n->nelem;
    for (int i = 0; i <= n->nelem; i++)
        s += n->counts[i];
    return s;
}

// Recomputes a node's child counts from its children and re-parents them,
// clearing the slots past its element count. Constant time.
void normalize(node234 *n) {
    for (int i = 0; i < 4; i++) {
        if (i <= n->nelem) {
            n->counts[i] = subtree_size(n->kids[i]);
            if (n->kids[i])
                n->kids[i]->parent = n;
        } else {
            n->kids[i] = nullptr;
            n->counts[i] = 0;
        }
    }
    for (int i = n->nelem; i < 3; i++)
        n->elems[i] = nullptr;
}

// Inserts e at position idx of the subtree n. When n overflows it keeps the
// left part and hands back the middle element and a new right node.
bool insert_at(node234 *n, int idx, void *e, void **mid, node234 **right) {
    // Room for one element and one child more than a node can hold; the result is laid out here
    // before deciding whether to split.
    void *E[4];
    node234 *K[5];
    int ne = n->nelem;
    if (!n->kids[0]) {
        for (int j = 0, s = 0; j <= ne; j++)
            E[j] = (j == idx) ? e : n->elems[s++];
        for (auto &k : K)
            k = nullptr;
    } else {
        int i = 0;
        // With counts {2, 3} and one element, idx 4 passes the first child and its separator and
        // becomes 1 in the second child. idx 2 stays in the first child and appends there, since a
        // new element enters at a leaf.
        while (i < ne && idx > n->counts[i]) {
            idx -= n->counts[i] + 1;
            i++;
        }
        void *m;
        node234 *r;
        // The child absorbed the element, so just its count changes here; the levels above refresh
        // theirs as the recursion returns.
        if (!insert_at(n->kids[i], idx, e, &m, &r)) {
            n->counts[i] = subtree_size(n->kids[i]);
            return false;
        }
        for (int j = 0, s = 0; j <= ne; j++)
            E[j] = (j == i) ? m : n->elems[s++];
        // The split child keeps its slot i, and its new right half goes directly after it, with m
        // between them.
        for (int j = 0, s = 0; j <= ne + 1; j++)
            K[j] = (j == i + 1) ? r : n->kids[s++];
    }
    if (ne + 1 <= 3) {
        n->nelem = ne + 1;
        for (int j = 0; j < n->nelem; j++)
            n->elems[j] = E[j];
        for (int j = 0; j <= n->nelem; j++)
            n->kids[j] = K[j];
        normalize(n);
        return false;
    }
    // Four elements: two stay, the third moves up, the fourth goes right.
    node234 *rn = node_new();
    rn->nelem = 1;
    rn->elems[0] = E[3];
    rn->kids[0] = K[3];
    rn->kids[1] = K[4];
    normalize(rn);
    n->nelem = 2;
    n->elems[0] = E[0];
    n->elems[1] = E[1];
    n->kids[0] = K[0];
    n->kids[1] = K[1];
    n->kids[2] = K[2];
    normalize(n);
    *mid = E[2];
    *right = rn;
    return true;
}

// After a removal below n->kids[i], restores child i if it lost its last
// element: borrow from a sibling with two or more, else merge with one.
void fix_child(node234 *n, int i) {
    node234 *kid = n->kids[i];
    // An emptied kid may still have one child, whose elements count.
    n->counts[i] = subtree_size(kid);
    if (kid->nelem > 0)
        return;
    node234 *left = i > 0 ? n->kids[i - 1] : nullptr;
    node234 *right = i < n->nelem ? n->kids[i + 1] : nullptr;
    if (left && left->nelem >= 2) {
        // Rotates through the parent: the separator comes down into the kid, the left sibling's
        // last element replaces it, and that sibling's last child moves over. The order of
        // elements is unchanged.
        kid->nelem = 1;
        kid->kids[1] = kid->kids[0];
        kid->kids[0] = left->kids[left->nelem];
        kid->elems[0] = n->elems[i - 1];
        n->elems[i - 1] = left->elems[left->nelem - 1];
        left->nelem--;
        normalize(left);
        normalize(kid);
        normalize(n);
    } else if (right && right->nelem >= 2) {
        kid->nelem = 1;
        kid->elems[0] = n->elems[i];
        kid->kids[1] = right->kids[0];
        n->elems[i] = right->elems[0];
        // Both shifts use the old nelem: with two elements, one element and two children move
        // down.
        for (int j = 0; j < right->nelem - 1; j++)
            right->elems[j] = right->elems[j + 1];
        for (int j = 0; j < right->nelem; j++)
            right->kids[j] = right->kids[j + 1];
        right->nelem--;
        normalize(right);
        normalize(kid);
        normalize(n);
    } else if (left) {
        // left has one element: it takes the separator and the kid's child.
        left->elems[1] = n->elems[i - 1];
        left->kids[2] = kid->kids[0];
        left->nelem = 2;
        normalize(left);
        mem_free(kid);
        for (int j = i - 1; j < n->nelem - 1; j++)
            n->elems[j] = n->elems[j + 1];
        for (int j = i; j < n->nelem; j++)
            n->kids[j] = n->kids[j + 1];
        // The merge takes a separator out of n, which may leave n empty in turn; its own parent
        // repairs that, or removeat234 if n is the root.
        n->nelem--;
        normalize(n);
    } else {
        assert(right);
        kid->elems[0] = n->elems[i];
        kid->elems[1] = right->elems[0];
        kid->kids[1] = right->kids[0];
        kid->kids[2] = right->kids[1];
        kid->nelem = 2;
        normalize(kid);
        mem_free(right);
        for (int j = i; j < n->nelem - 1; j++)
            n->elems[j] = n->elems[j + 1];
        for (int j = i + 1; j < n->nelem; j++)
            n->kids[j] = n->kids[j + 1];
        n->nelem--;
        normalize(n);
    }
}

// Removes and returns the element at position idx of the subtree n, which
// may be left empty for the caller to repair.
void *delete_at(node234 *n, int idx) {
    if (!n->kids[0]) {
        void *e = n->elems[idx];
        for (int j = idx; j < n->nelem - 1; j++)
            n->elems[j] = n->elems[j + 1];
        n->nelem--;
        n->elems[n->nelem] = nullptr;
        return e;
    }
    for (int i = 0;; i++) {
        if (idx < n->counts[i]) {
            void *e = delete_at(n->kids[i], idx);
            fix_child(n, i);
            return e;
        }
        // With counts {2, 1}, idx 2 becomes 0 after the first child and so names elems[0]; idx 3
        // goes on to position 0 of the second child.
        idx -= n->counts[i];
        if (idx == 0) {
            // An element of this node: its predecessor in the left subtree takes its place.
            void *e = n->elems[i];
            // Removal always takes place in a leaf, so that an inner node never loses a separator
            // without a replacement.
            n->elems[i] = delete_at(n->kids[i], n->counts[i] - 1);
            fix_child(n, i);
            return e;
        }
        idx--;
    }
}

void free_nodes(node234 *n) {
    if (!n)
        return;
    for (int i = 0; i <= n->nelem; i++)
        free_nodes(n->kids[i]);
    mem_free(n);
}

// Number of elements below the key, and whether the element there equals it.
int find_pos(const tree234 *t, void *key, cmpfn234 cmp, bool *found) {
    *found = false;
    int base = 0;
    for (node234 *n = t->root; n;) {
        int i = 0, c = 1;
        for (; i < n->nelem; i++) {
            c = cmp(key, n->elems[i]);
            if (c <= 0)
                break;
            base += n->counts[i] + 1;
        }
        if (i < n->nelem && c == 0) {
            *found = true;
            return base + n->counts[i];
        }
        n = n->kids[i];
    }
    return base;
}

}  // namespace

tree234 *make234(cmpfn234 cmp) {
    auto *t = static_cast<tree234 *>(mem_new(1, sizeof(tree234)));
    t->root = nullptr;
    t->cmp = cmp;
    return t;
}

// Frees the nodes and the tree; the elements stay with the caller, who must release them
// separately if needed.
void drop234(tree234 *t) {
    if (!t)
        return;
    free_nodes(t->root);
    mem_free(t);
}

int count234(tree234 *t) { return subtree_size(t->root); }

// Inserts before the element now at index; an index equal to the count appends. A sorted tree is
// refused, since a free choice of position could break its order.
void *insertat234(tree234 *t, void *e, int index) {
    if (t->cmp || index < 0 || index > count234(t))
        return nullptr;
    if (!t->root) {
        t->root = node_new();
        t->root->nelem = 1;
        t->root->elems[0] = e;
        return e;
    }
    void *mid;
    node234 *right;
    if (insert_at(t->root, index, e, &mid, &right)) {
        // The root itself split, so a new root takes the middle element and the two halves. This
        // is where the tree grows by a level, equally for all leaves.
        node234 *r = node_new();
        r->nelem = 1;
        r->elems[0] = mid;
        r->kids[0] = t->root;
        r->kids[1] = right;
        normalize(r);
        r->parent = nullptr;
        t->root = r;
    }
    return e;
}

// Adds nothing when an equal element exists and returns that one instead, so a caller detects a
// duplicate by comparing the result with e.
void *insert234(tree234 *t, void *e) {
    if (!t->cmp)
        return nullptr;
    bool found;
    int pos = find_pos(t, e, t->cmp, &found);
    if (found)
        return at234(t, pos);
    // insertat234 refuses sorted trees; lift the comparison out for the call.
    cmpfn234 cmp = t->cmp;
    t->cmp = nullptr;
    insertat234(t, e, pos);
    t->cmp = cmp;
    return e;
}

void *at234(tree234 *t, int index) {
    if (index < 0)
        return nullptr;
    for (node234 *n = t->root; n;) {
        int i = 0;
        for (;; i++) {
            if (index < n->counts[i])
                break;
            index -= n->counts[i];
            // Past the last child there is no separator left, so the index lies beyond the end.
            if (i == n->nelem)
                return nullptr;
            if (index == 0)
                return n->elems[i];
            index--;
        }
        n = n->kids[i];
    }
    return nullptr;
}

// Turns the relation into a position and fetches it. A null key stands for a bound outside the
// tree: REL234_LT yields the last element, REL234_GT the first. A cmp passed in must agree with
// the tree's order. *index is written just on success.
void *findnearat234(tree234 *t, void *key, cmpfn234 cmp, int relation, int *index) {
    int n = count234(t);
    int pos;
    if (!key) {
        assert(relation == REL234_LT || relation == REL234_GT);
        pos = relation == REL234_LT ? n - 1 : 0;
    } else {
        if (!cmp)
            cmp = t->cmp;
        if (!cmp)
            return nullptr;
        bool found;
        // With 10, 20, 30 and key 25, lo is 2: LT and LTE give 20, GT and GTE give 30. With key
        // 20, lo is 1 and found is set, so LT gives 10 and GT gives 30.
        int lo = find_pos(t, key, cmp, &found);
        switch (relation) {
        case REL234_EQUAL: pos = found ? lo : -1; break;
        case REL234_LT: pos = lo - 1; break;
        case REL234_LTE: pos = found ? lo : lo - 1; break;
        case REL234_GT: pos = found ? lo + 1 : lo; break;
        case REL234_GTE: pos = lo; break;
        default: return nullptr;
        }
    }
    if (pos < 0 || pos >= n)
        return nullptr;
    if (index)
        *index = pos;
    return at234(t, pos);
}

void *findnear234(tree234 *t, void *key, cmpfn234 cmp, int relation) {
    return findnearat234(t, key, cmp, relation, nullptr);
}

void *find234(tree234 *t, void *key, cmpfn234 cmp) {
    return findnearat234(t, key, cmp, REL234_EQUAL, nullptr);
}

void *findat234(tree234 *t, void *key, cmpfn234 cmp, int *index) {
    return findnearat234(t, key, cmp, REL234_EQUAL, index);
}

void *removeat234(tree234 *t, int index) {
    if (index < 0 || index >= count234(t))
        return nullptr;
    void *e = delete_at(t->root, index);
    // The root has no sibling to borrow from. When it runs empty its single child becomes the root
    // and the tree loses a level; for a leaf that child is null and the tree is empty.
    if (t->root->nelem == 0) {
        node234 *old = t->root;
        t->root = old->kids[0];
        if (t->root)
            t->root->parent = nullptr;
        mem_free(old);
    }
    return e;
}

// Returns the stored element, which may be a different object from key and is the caller's to
// release.
void *remove234(tree234 *t, void *key) {
    int index;
    if (!t->cmp || !findat234(t, key, t->cmp, &index))
        return nullptr;
    return removeat234(t, index);
}

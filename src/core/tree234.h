// A counted 2-3-4 tree: a sorted map when it has a comparison function, an
// indexed sequence when it has none. Every operation is logarithmic, index
// operations included, because each node knows the size of its subtrees.
// The tree never owns its elements.
#pragma once

using cmpfn234 = int (*)(void *key_or_element, void *element);

struct tree234;

enum {
    REL234_EQUAL = 0,
    REL234_LT = 1,
    REL234_LTE = 2,
    REL234_GT = 3,
    REL234_GTE = 4,
};

tree234 *make234(cmpfn234 cmp);
void drop234(tree234 *t);
int count234(tree234 *t);
void *insert234(tree234 *t, void *e);
void *insertat234(tree234 *t, void *e, int index);
void *at234(tree234 *t, int index);
void *find234(tree234 *t, void *key, cmpfn234 cmp);
void *findnear234(tree234 *t, void *key, cmpfn234 cmp, int relation);
void *findnearat234(tree234 *t, void *key, cmpfn234 cmp, int relation, int *index);
void *findat234(tree234 *t, void *key, cmpfn234 cmp, int *index);
void *remove234(tree234 *t, void *key);
void *removeat234(tree234 *t, int index);

// Owning handle with typed access, for callers that keep one kind of element.
template <class T> class Tree234 {
  public:
    explicit Tree234(cmpfn234 cmp = nullptr) : t_(make234(cmp)) {}
    ~Tree234() { drop234(t_); }
    Tree234(const Tree234 &) = delete;
    Tree234 &operator=(const Tree234 &) = delete;

    int count() const { return count234(t_); }
    T *insert(T *e) { return static_cast<T *>(insert234(t_, e)); }
    T *insert_at(T *e, int i) { return static_cast<T *>(insertat234(t_, e, i)); }
    T *at(int i) const { return static_cast<T *>(at234(t_, i)); }
    T *find(void *key, cmpfn234 cmp = nullptr) const { return static_cast<T *>(find234(t_, key, cmp)); }
    T *find_near(void *key, int rel, int *index = nullptr, cmpfn234 cmp = nullptr) const {
        return static_cast<T *>(findnearat234(t_, key, cmp, rel, index));
    }
    T *remove(void *key) { return static_cast<T *>(remove234(t_, key)); }
    T *remove_at(int i) { return static_cast<T *>(removeat234(t_, i)); }
    tree234 *raw() const { return t_; }

  private:
    tree234 *t_;
};

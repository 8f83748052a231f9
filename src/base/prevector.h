// A vector of trivially copyable elements that keeps up to N of them inside
// the object and moves them to one heap buffer only beyond that. Scripts are
// prevector<28, unsigned char>, so the common output scripts never allocate.
// insert and assign may take a range or an element of the vector itself.
#ifndef TAVRIN_BASE_PREVECTOR_H
#define TAVRIN_BASE_PREVECTOR_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <type_traits>

#pragma pack(push, 1)
/** The size word `_size` is N or less while the elements are inline (it is
 *  then the size); above N the elements live on the heap and the size is
 *  `_size` - (N + 1). A heap vector stays on the heap when it shrinks; only
 *  change_capacity to N or less (through assignment) moves it back inline.
 *  The members are packed, but the object keeps a pointer's alignment: then
 *  the heap pointer, right after two size words, is aligned wherever the
 *  vector sits (after a 36-byte outpoint, say), as leak checkers and the
 *  processor's plain loads expect. */
template <unsigned int N, typename T, typename Size = uint32_t, typename Diff = int32_t>
class alignas(alignof(char*)) prevector
{
    static_assert(std::is_trivially_copyable<T>::value, "prevector holds trivially copyable elements only");

public:
    typedef Size size_type;
    typedef Diff difference_type;
    typedef T value_type;
    typedef value_type& reference;
    typedef const value_type& const_reference;
    typedef value_type* pointer;
    typedef const value_type* const_pointer;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef std::reverse_iterator<iterator> reverse_iterator;
    typedef std::reverse_iterator<const_iterator> const_reverse_iterator;

private:
    size_type _size = 0;
    union direct_or_indirect {
        char direct[sizeof(T) * N];
        struct {
            size_type capacity;
            char* indirect;
        };
    } _union = {};

    T* direct_ptr(difference_type pos) { return reinterpret_cast<T*>(_union.direct) + pos; }
    const T* direct_ptr(difference_type pos) const { return reinterpret_cast<const T*>(_union.direct) + pos; }
    T* indirect_ptr(difference_type pos) { return reinterpret_cast<T*>(_union.indirect) + pos; }
    const T* indirect_ptr(difference_type pos) const { return reinterpret_cast<const T*>(_union.indirect) + pos; }
    bool is_direct() const { return _size <= N; }

    T* item_ptr(difference_type pos) { return is_direct() ? direct_ptr(pos) : indirect_ptr(pos); }
    const T* item_ptr(difference_type pos) const { return is_direct() ? direct_ptr(pos) : indirect_ptr(pos); }

    void change_capacity(size_type new_capacity)
    {
        if (new_capacity <= N) {
            if (!is_direct()) {
                char* indirect = _union.indirect;
                std::memcpy(_union.direct, indirect, size() * sizeof(T));
                std::free(indirect);
                _size -= N + 1;
            }
        } else if (!is_direct()) {
            char* new_indirect = static_cast<char*>(std::realloc(_union.indirect, sizeof(T) * size_t(new_capacity)));
            assert(new_indirect);
            _union.indirect = new_indirect;
            _union.capacity = new_capacity;
        } else {
            char* new_indirect = static_cast<char*>(std::malloc(sizeof(T) * size_t(new_capacity)));
            assert(new_indirect);
            std::memcpy(new_indirect, _union.direct, size() * sizeof(T));
            _union.indirect = new_indirect;
            _union.capacity = new_capacity;
            _size += N + 1;
        }
    }

    void set_size(size_type n) { _size = is_direct() ? n : n + N + 1; }

    /** Whether [first, last) lies in this vector's own storage, which a
     *  reallocation or a shift moves away under the reader. */
    bool owns_range(const T* first, const T* last) const
    {
        const std::less<const T*> less;
        return first != last && less(first, end()) && less(begin(), last);
    }
    bool owns_range(T* first, T* last) const { return owns_range(const_cast<const T*>(first), const_cast<const T*>(last)); }
    template <typename Iter>
    bool owns_range(std::reverse_iterator<Iter> first, std::reverse_iterator<Iter> last) const
    {
        return owns_range(last.base(), first.base());
    }
    template <typename InputIterator>
    bool owns_range(InputIterator, InputIterator) const
    {
        return false;
    }

    /** Opens count places at pos (growing by half of the new size when full)
     *  and returns a pointer to the first of them. */
    T* make_gap(size_type pos, size_type count)
    {
        const size_type old_size = size();
        const size_type new_size = old_size + count;
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        T* p = item_ptr(pos);
        std::memmove(p + count, p, (old_size - pos) * sizeof(T));
        set_size(new_size);
        return p;
    }

public:
    prevector() = default;

    explicit prevector(size_type n) { resize(n); }

    prevector(size_type n, const T& val)
    {
        change_capacity(n);
        for (size_type i = 0; i < n; ++i) item_ptr(i)[0] = val;
        set_size(n);
    }

    template <typename InputIterator, typename = typename std::iterator_traits<InputIterator>::iterator_category>
    prevector(InputIterator first, InputIterator last)
    {
        assign(first, last);
    }

    prevector(const prevector& other) : prevector(other.begin(), other.end()) {}

    prevector(prevector&& other) noexcept { swap(other); }

    ~prevector()
    {
        if (!is_direct()) std::free(_union.indirect);
    }

    prevector& operator=(const prevector& other)
    {
        if (&other == this) return *this;
        assign(other.begin(), other.end());
        return *this;
    }

    prevector& operator=(prevector&& other) noexcept
    {
        swap(other);
        return *this;
    }

    template <typename InputIterator>
    void assign(InputIterator first, InputIterator last)
    {
        if (owns_range(first, last)) {
            const prevector copy(first, last);
            assign(copy.begin(), copy.end());
            return;
        }
        resize(0);
        const size_type n = static_cast<size_type>(std::distance(first, last));
        change_capacity(n);
        T* p = item_ptr(0);
        for (; first != last; ++first, ++p) *p = *first;
        set_size(n);
    }

    void assign(size_type n, const T& val)
    {
        const T copy = val;
        resize(0);
        change_capacity(n);
        for (size_type i = 0; i < n; ++i) item_ptr(i)[0] = copy;
        set_size(n);
    }

    size_type size() const { return is_direct() ? _size : _size - N - 1; }
    bool empty() const { return size() == 0; }
    size_t capacity() const { return is_direct() ? N : _union.capacity; }

    iterator begin() { return item_ptr(0); }
    const_iterator begin() const { return item_ptr(0); }
    iterator end() { return item_ptr(size()); }
    const_iterator end() const { return item_ptr(size()); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    T* data() { return item_ptr(0); }
    const T* data() const { return item_ptr(0); }
    T& operator[](size_type pos) { return *item_ptr(pos); }
    const T& operator[](size_type pos) const { return *item_ptr(pos); }
    T& front() { return *item_ptr(0); }
    const T& front() const { return *item_ptr(0); }
    T& back() { return *item_ptr(size() - 1); }
    const T& back() const { return *item_ptr(size() - 1); }

    /** Shrinking keeps the capacity; growing beyond it allocates exactly n. */
    void resize(size_type new_size)
    {
        const size_type cur_size = size();
        if (new_size <= cur_size) {
            set_size(new_size);
            return;
        }
        if (new_size > capacity()) change_capacity(new_size);
        T* p = item_ptr(cur_size);
        for (size_type i = cur_size; i < new_size; ++i, ++p) *p = T();
        set_size(new_size);
    }

    void reserve(size_type new_capacity)
    {
        if (new_capacity > capacity()) change_capacity(new_capacity);
    }

    void shrink_to_fit() { change_capacity(size()); }

    void clear() { resize(0); }

    iterator insert(iterator pos, const T& value)
    {
        const size_type p = static_cast<size_type>(pos - begin());
        const T copy = value;
        T* gap = make_gap(p, 1);
        *gap = copy;
        return gap;
    }

    void insert(iterator pos, size_type count, const T& value)
    {
        const size_type p = static_cast<size_type>(pos - begin());
        const T copy = value;
        T* gap = make_gap(p, count);
        for (size_type i = 0; i < count; ++i) gap[i] = copy;
    }

    template <typename InputIterator, typename = typename std::iterator_traits<InputIterator>::iterator_category>
    void insert(iterator pos, InputIterator first, InputIterator last)
    {
        if (owns_range(first, last)) {
            const prevector copy(first, last);
            insert(pos, copy.begin(), copy.end());
            return;
        }
        const size_type p = static_cast<size_type>(pos - begin());
        const size_type count = static_cast<size_type>(std::distance(first, last));
        T* gap = make_gap(p, count);
        for (; first != last; ++first, ++gap) *gap = *first;
    }

    iterator erase(iterator pos) { return erase(pos, pos + 1); }

    /** Removes [first, last); the storage stays where it is. */
    iterator erase(iterator first, iterator last)
    {
        const size_type count = static_cast<size_type>(last - first);
        std::memmove(first, last, (end() - last) * sizeof(T));
        set_size(size() - count);
        return first;
    }

    void push_back(const T& value)
    {
        const T copy = value;
        const size_type new_size = size() + 1;
        if (capacity() < new_size) change_capacity(new_size + (new_size >> 1));
        *item_ptr(size()) = copy;
        set_size(new_size);
    }

    void pop_back() { set_size(size() - 1); }

    void swap(prevector& other) noexcept
    {
        char tmp[sizeof(prevector)];
        std::memcpy(tmp, static_cast<void*>(&other), sizeof(prevector));
        std::memcpy(static_cast<void*>(&other), static_cast<void*>(this), sizeof(prevector));
        std::memcpy(static_cast<void*>(this), tmp, sizeof(prevector));
    }

    /** Bytes held on the heap. */
    size_t allocated_memory() const { return is_direct() ? 0 : sizeof(T) * size_t(_union.capacity); }

    bool operator==(const prevector& other) const
    {
        if (size() != other.size()) return false;
        return std::equal(begin(), end(), other.begin());
    }

    bool operator!=(const prevector& other) const { return !(*this == other); }

    /** Shorter sorts first; equal sizes compare element by element. */
    bool operator<(const prevector& other) const
    {
        if (size() != other.size()) return size() < other.size();
        return std::lexicographical_compare(begin(), end(), other.begin(), other.end());
    }
};
#pragma pack(pop)

#endif

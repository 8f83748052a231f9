// The freed-heap check shared by the programs of this folder: the program
// replaces the global operator new and delete and watches free
// (freed_block_search.cpp), and while a FreedBlockSearch lives every block,
// whether C++ or C code frees it, is searched for its 32-byte secrets before
// it is freed. One search at a time, on one thread.
#ifndef TAVRIN_TEST_FREED_HEAP_FREED_BLOCK_SEARCH_H
#define TAVRIN_TEST_FREED_HEAP_FREED_BLOCK_SEARCH_H

#include <cstddef>
#include <vector>

class FreedBlockSearch
{
public:
    static const size_t MAX_NEEDLES = 8;

    /** Arms the search for the 32 bytes at each pointer (at most MAX_NEEDLES). */
    explicit FreedBlockSearch(const std::vector<const unsigned char*>& secrets);
    ~FreedBlockSearch() { Stop(); }
    FreedBlockSearch(const FreedBlockSearch&) = delete;
    FreedBlockSearch& operator=(const FreedBlockSearch&) = delete;

    void Stop();
    /** Blocks searched and blocks found holding a secret so far. */
    size_t Searched() const;
    size_t Found() const;
};

#endif

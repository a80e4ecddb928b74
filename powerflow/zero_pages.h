#pragma once

#include <cstddef>
#include <vector>

namespace ondrix {

// A block of memory that reads as zero until written, without a pass that writes zeros: a large block is a fresh
// anonymous mapping, whose pages the system hands out zeroed at their first touch, so a page that is never written
// costs neither time nor memory (a read of it maps the system's shared zero page); a small one comes from calloc.
//
// A study's results are such blocks: a study of k steps of a long grid pays for the pages of its k rows, not for
// every row. Where most of a block will be written, the system is asked for huge pages (2 MiB) there: one page
// fault per 2 MiB instead of one per 4 KiB, which on a virtual machine costs several times the writing itself.
class ZeroPages {
public:
    ZeroPages() = default;
    explicit ZeroPages(std::size_t bytes);
    // The block as stretches of stretch_bytes each, of which those flagged in written are to be written whole
    // (one flag per stretch): huge pages where they fill most of a huge page.
    ZeroPages(std::size_t bytes, const std::vector<char>& written, std::size_t stretch_bytes);
    ZeroPages(const ZeroPages& other);
    ZeroPages(ZeroPages&& other) noexcept;
    ZeroPages& operator=(const ZeroPages& other);
    ZeroPages& operator=(ZeroPages&& other) noexcept;
    ~ZeroPages();

    // Null for an empty block.
    void* data() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    void allocate(std::size_t bytes);
    void release() noexcept;

    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    // The mapping when the block is one (its start and length), else null: the block came from calloc.
    void* map_ = nullptr;
    std::size_t map_bytes_ = 0;
};

} // namespace ondrix

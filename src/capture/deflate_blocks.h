#pragma once

#include <cstddef>
#include <optional>

namespace lumora::png {

// Where the last block of a raw deflate stream begins and where the stream's bits end (bit positions,
// counted from the first byte's lowest bit).
struct LastBlock {
    size_t header_bit = 0;
    size_t end_bit = 0;
};

// Walks the stream's blocks by their Huffman codes alone, without producing the data: several times
// cheaper than inflating it. None when the stream is not a complete, valid deflate stream.
std::optional<LastBlock> find_last_block(const unsigned char* data, size_t size);

} // namespace lumora::png

/*
 * Locates the last block of a raw deflate stream and the bit where the stream ends, by decoding
 * only the Huffman symbols of each block. Bits serves the input least significant bit first from a
 * 64-bit buffer. Code turns code lengths into one lookup table whose entries also step over a
 * symbol's extra bits. find_last_block reads each block header and skips stored blocks by their
 * length. For fixed and dynamic blocks it builds or reuses tables and walks symbols to
 * end-of-block. Any malformed header, code or overrun gives no result.
 */
#include "capture/deflate_blocks.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumora::png {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Loading eight bytes as one word is only correct when the word's low byte is the stream's first
// byte.
constexpr bool LITTLE_ENDIAN_HOST = true;
#else
constexpr bool LITTLE_ENDIAN_HOST = false;
#endif

// Least significant bit first, as deflate packs them. Reads past the end as zeros; past() tells.
class Bits {
public:
    Bits(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    // At least 56 bits in the buffer afterwards.
    void refill()
    {
        if (count_ >= 56)
            return;
        if (LITTLE_ENDIAN_HOST && next_ + 8 <= size_) {
            // Eight bytes at once; the bytes that do not fit are read again next time.
            uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            buffer_ |= word << count_;
            // Only whole bytes that fit above count_ count as consumed. With count_ at 10, six
            // bytes fit fully, so next_ advances by 6 and count_ becomes 58. The partly fitting
            // seventh byte is ORed in again at the same place later, which sets the same bits.
            next_ += (63 - count_) / 8;
            // count_ plus eight bits per byte taken always lands in 56..63 with count_'s low three
            // bits unchanged, so ORing with 56 gives that sum.
            count_ |= 56;
            return;
        }
        // Bytes past size_ come in as zeros while next_ still advances, so position() can run
        // beyond the data and past() can detect it.
        while (count_ < 56) {
            const size_t byte = next_;
            buffer_ |= uint64_t(byte < size_ ? data_[byte] : 0) << count_;
            ++next_;
            count_ += 8;
        }
    }
    uint64_t peek() const { return buffer_; }
    void drop(unsigned bits)
    {
        buffer_ >>= bits;
        count_ -= bits;
    }
    // bits must stay within the 56 that refill guarantees; the callers take at most 16.
    unsigned take(unsigned bits)
    {
        refill();
        const auto value = static_cast<unsigned>(buffer_ & ((uint64_t(1) << bits) - 1));
        drop(bits);
        return value;
    }
    // The bits consumed so far: the bytes loaded minus the bits still buffered.
    size_t position() const { return next_ * 8 - count_; }
    // Discards the buffer, reloads from the byte holding bit, and then drops the bits that precede
    // it within that byte.
    void seek(size_t bit)
    {
        next_ = bit / 8;
        buffer_ = 0;
        count_ = 0;
        refill();
        drop(unsigned(bit % 8));
    }
    bool past() const { return position() > size_ * 8; }

private:
    const unsigned char* data_;
    size_t size_;
    size_t next_ = 0;
    uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

// A canonical Huffman code as one table indexed by the next max_bits bits: symbol << 5 | bits to skip, 0
// where no code begins. The bits to skip are the code's, and for the symbols from extra_from on also the
// extra bits that follow the code (extra[symbol - extra_from], extra_count of them known; 0 past those).
class Code {
public:
    bool build(const uint8_t* lengths, unsigned symbols, const uint8_t* extra = nullptr,
               unsigned extra_from = 0, unsigned extra_count = 0)
    {
        // counts[n] is how many symbols have length n; length 0 marks an unused symbol and is
        // cleared before codes are assigned.
        std::array<unsigned, 16> counts{};
        max_bits_ = 0;
        for (unsigned s = 0; s < symbols; ++s) {
            ++counts[lengths[s]];
            max_bits_ = std::max<unsigned>(max_bits_, lengths[s]);
        }
        counts[0] = 0;
        if (max_bits_ == 0)
            max_bits_ = 1; // no codes at all: every lookup fails
        std::array<unsigned, 16> next{};
        unsigned code = 0;
        int left = 1;
        // The first code of each length follows the last code of the next shorter length, doubled.
        // For lengths {2,1,3,3} this gives 10, 0, 110 and 111. left tracks the unused code space:
        // below zero the lengths are oversubscribed, while an incomplete set is accepted with its
        // unused slots left 0.
        for (unsigned bits = 1; bits <= 15; ++bits) {
            code = (code + counts[bits - 1]) << 1;
            next[bits] = code;
            left = (left << 1) - int(counts[bits]);
            if (left < 0)
                return false; // more codes than the lengths allow
        }
        table_.assign(size_t(1) << max_bits_, 0);
        for (unsigned s = 0; s < symbols; ++s) {
            const unsigned length = lengths[s];
            if (!length)
                continue;
            // Codes are assigned most significant bit first but read least significant first, so
            // each code is reversed. It then fills every slot whose low length bits match: code 0
            // of length 1 in a table of 8 fills slots 0, 2, 4 and 6.
            unsigned reversed = 0;
            for (unsigned c = next[length]++, i = 0; i < length; ++i, c >>= 1)
                reversed = (reversed << 1) | (c & 1);
            unsigned skip = length;
            if (extra && s >= extra_from && s - extra_from < extra_count)
                skip += extra[s - extra_from];
            // skip is at most 15 + 13, which fits five bits, and symbols up to 287 shifted by five
            // fit sixteen. skip is at least 1, so a filled entry is never 0.
            const auto entry = static_cast<uint16_t>(s << 5 | skip);
            for (size_t at = reversed; at < table_.size(); at += size_t(1) << length)
                table_[at] = entry;
        }
        return true;
    }
    // The next symbol, or -1; its extra bits are skipped with it.
    int decode(Bits& bits) const
    {
        // The caller must have refilled first, so the code and its extra bits are in the buffer.
        const uint16_t entry = table_[bits.peek() & (table_.size() - 1)];
        if (!entry)
            return -1;
        bits.drop(entry & 31);
        return entry >> 5;
    }

private:
    std::vector<uint16_t> table_;
    unsigned max_bits_ = 0;
};

constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool read_dynamic_codes(Bits& bits, Code& literals, Code& distances)
{
    // The header gives the number of literal/length and distance lengths and how many code-length
    // code lengths follow in ORDER; any not listed stay 0.
    const unsigned literal_count = bits.take(5) + 257;
    const unsigned distance_count = bits.take(5) + 1;
    const unsigned length_codes = bits.take(4) + 4;
    if (literal_count > 286 || distance_count > 30)
        return false;
    static constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < length_codes; ++i)
        code_lengths[ORDER[i]] = static_cast<uint8_t>(bits.take(3));
    Code lengths_code;
    if (!lengths_code.build(code_lengths, 19))
        return false;
    // Literal and distance lengths form one sequence, so a repeat may run across the boundary
    // between them.
    uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < literal_count + distance_count;) {
        bits.refill();
        const int symbol = lengths_code.decode(bits);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        unsigned repeat = 0;
        uint8_t value = 0;
        // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11 to
        // 138 zeros. A repeat that overruns the declared count is rejected.
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + bits.take(2);
        } else if (symbol == 17) {
            repeat = 3 + bits.take(3);
        } else {
            repeat = 11 + bits.take(7);
        }
        if (i + repeat > literal_count + distance_count)
            return false;
        while (repeat--)
            lengths[i++] = value;
    }
    if (lengths[256] == 0) // no end of block
        return false;
    // Extra bits are attached to length symbols 257 to 285 and to all 30 distance symbols, so
    // decode steps over them.
    return literals.build(lengths, literal_count, LENGTH_EXTRA, 257, 29) &&
           distances.build(lengths + literal_count, distance_count, DISTANCE_EXTRA, 0, 30);
}

// The symbols of one compressed block up to its end-of-block code.
bool skip_symbols(Bits& bits, const Code& literals, const Code& distances)
{
    for (;;) {
        // Enough for a length with its extra bits and a distance with its own: 15 + 5 + 15 + 13.
        bits.refill();
        const int symbol = literals.decode(bits);
        // Literal bytes need nothing further. A length symbol is always followed by a distance
        // code, which is checked only for validity since nothing is produced.
        if (symbol < 256) {
            if (symbol < 0)
                return false;
            continue;
        }
        // A block counts as complete only when its end-of-block code lay within the data, not in
        // the zeros read past it.
        if (symbol == 256)
            return !bits.past();
        if (symbol > 285)
            return false;
        const int distance = distances.decode(bits);
        if (distance < 0 || distance > 29)
            return false;
        if (bits.past())
            return false;
    }
}

// Fixed lengths are 8 bits for 0 to 143, 9 for 144 to 255, 7 for 256 to 279 and 8 for 280 to 287,
// built once on first use. Symbols 286 and 287 get no extra bits, and skip_symbols rejects them.
const Code& fixed_literals()
{
    static const Code code = [] {
        uint8_t lengths[288];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        Code built;
        built.build(lengths, 288, LENGTH_EXTRA, 257, 29);
        return built;
    }();
    return code;
}

// All 30 fixed distance codes are five bits long.
const Code& fixed_distances()
{
    static const Code code = [] {
        uint8_t lengths[30];
        std::memset(lengths, 5, 30);
        Code built;
        built.build(lengths, 30, DISTANCE_EXTRA, 0, 30);
        return built;
    }();
    return code;
}

} // namespace

std::optional<LastBlock> find_last_block(const unsigned char* data, size_t size)
{
    Bits bits(data, size);
    bits.refill();
    // The tables for dynamic blocks; each dynamic block rebuilds them.
    Code literals, distances;
    for (;;) {
        // Taken before BFINAL is read, so the result points at the last block's first header bit.
        const size_t header = bits.position();
        const bool final = bits.take(1);
        const unsigned type = bits.take(2);
        // For a stored block, align to the byte boundary, check LEN against its complement NLEN,
        // and jump over LEN bytes. An empty input reads as zeros: a non-final stored block with
        // LEN and NLEN both 0, which fails the check.
        if (type == 0) {
            const size_t aligned = (bits.position() + 7) / 8 * 8;
            bits.seek(aligned);
            const unsigned length = bits.take(16);
            const unsigned inverse = bits.take(16);
            if ((length ^ 0xffff) != inverse)
                return std::nullopt;
            bits.seek(bits.position() + size_t(length) * 8);
        } else if (type == 1) {
            if (!skip_symbols(bits, fixed_literals(), fixed_distances()))
                return std::nullopt;
        } else if (type == 2) {
            if (!read_dynamic_codes(bits, literals, distances) || !skip_symbols(bits, literals, distances))
                return std::nullopt;
        } else {
            // Block type 3 is reserved.
            return std::nullopt;
        }
        // A walk that ran past the data ends without a result. A stream with no final block ends
        // the same way once its headers read zeros past the data.
        if (bits.past())
            return std::nullopt;
        if (final)
            return LastBlock{header, bits.position()};
    }
}

} // namespace lumora::png

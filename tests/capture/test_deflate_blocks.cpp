// The walk over a deflate stream's blocks that joins the PNG writer's pieces: it finds the same last block
// and end as zlib's inflate does, for every kind of block the compressors make, and refuses broken streams.
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "capture/deflate_blocks.h"

namespace lumora::png {
namespace {

using Bytes = std::vector<unsigned char>;

// zlib's answer: the bit where the last block's header starts and where the stream ends.
std::optional<LastBlock> inflate_walk(const Bytes& stream)
{
    // Inflates as raw deflate (window bits -15, no zlib header) and, with Z_BLOCK, stops at every
    // block boundary. A boundary before the last block's header leaves bit 64 of data_type clear,
    // while the stop after the last block sets it. So header_bit keeps its final overwrite, the
    // last block's start, and end_bit the stream's end.
    z_stream walk{};
    if (inflateInit2(&walk, -15) != Z_OK)
        return std::nullopt;
    // Output goes to a scratch buffer that is refilled each round; only bit positions are kept.
    std::vector<unsigned char> sink(1 << 16);
    walk.next_in = const_cast<unsigned char*>(stream.data());
    walk.avail_in = static_cast<uInt>(stream.size());
    // Bits consumed are the whole bytes taken from the input times 8, less the unused bits of the
    // last byte, which inflate reports in the low three bits of data_type.
    auto position = [&] { return (stream.size() - walk.avail_in) * 8 - size_t(walk.data_type & 7); };
    LastBlock found;
    int status = Z_OK;
    while (status == Z_OK) {
        walk.next_out = sink.data();
        walk.avail_out = static_cast<uInt>(sink.size());
        status = inflate(&walk, Z_BLOCK);
        if (status == Z_OK && (walk.data_type & 128)) {
            if (walk.data_type & 64)
                found.end_bit = position();
            else
                found.header_bit = position();
        }
    }
    inflateEnd(&walk);
    // A truncated or corrupt stream ends with another status and gives no answer, so every stream
    // the test builds must inflate completely.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return found;
}

Bytes with_libdeflate(const Bytes& data, int level)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    // The buffer sized by the bound is cut to the length actually written.
    out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

Bytes with_zlib(const Bytes& data, int level, int strategy)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&stream, uLong(data.size())));
    stream.next_in = const_cast<unsigned char*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // One Z_FINISH call is enough because out is sized by deflateBound; avail_out then tells how
    // much was left unused.
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Screen-like rows (flat areas, runs and edges), noise that is stored rather than compressed, and both.
std::vector<std::pair<std::string, Bytes>> samples()
{
    // A fixed seed makes the noise, and so every stream, the same on each run.
    QRandomGenerator random(29);
    Bytes screen(3 << 20), noise(300000), mixed;
    for (size_t i = 0; i < screen.size(); ++i)
        screen[i] = (i / 7680) % 37 == 0 ? static_cast<unsigned char>(i * 13 / 7) : (i % 3840 < 40 ? 200 : 0);
    for (unsigned char& byte : noise)
        byte = static_cast<unsigned char>(random.generate());
    // Screen bytes, then noise, then screen bytes again, so one stream has to change block kinds
    // in the middle.
    mixed = Bytes(screen.begin(), screen.begin() + 400000);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), screen.begin(), screen.begin() + 200000);
    return {
        {"screen", screen}, {"noise", noise}, {"mixed", mixed}, {"one byte", Bytes{7}}, {"empty", Bytes{}}};
}

TEST(DeflateBlocks, TheWalkFindsWhatInflateFinds)
{
    for (const auto& [name, data] : samples()) {
        std::vector<std::pair<std::string, Bytes>> streams;
        // Level 0 yields stored blocks; the zlib variants below add streams with only fixed codes
        // and run-length matching.
        for (int level : {0, 1, 2, 6, 12})
            streams.emplace_back("libdeflate " + std::to_string(level), with_libdeflate(data, level));
        streams.emplace_back("zlib stored", with_zlib(data, 0, Z_DEFAULT_STRATEGY));
        streams.emplace_back("zlib fixed codes", with_zlib(data, 6, Z_FIXED));
        streams.emplace_back("zlib runs", with_zlib(data, 9, Z_RLE));
        for (const auto& [kind, stream] : streams) {
            SCOPED_TRACE(name + ", " + kind);
            const std::optional<LastBlock> expected = inflate_walk(stream);
            ASSERT_TRUE(expected);
            const std::optional<LastBlock> found = find_last_block(stream.data(), stream.size());
            ASSERT_TRUE(found);
            EXPECT_EQ(found->header_bit, expected->header_bit);
            EXPECT_EQ(found->end_bit, expected->end_bit);
        }
    }
}

TEST(DeflateBlocks, BrokenStreamsAreRefused)
{
    const Bytes data = samples().front().second;
    const Bytes stream = with_libdeflate(data, 2);
    // The cuts run from no bytes at all up to one byte short, and none may yield an answer.
    for (size_t cut : {size_t(0), size_t(1), stream.size() / 2, stream.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(find_last_block(stream.data(), cut));
    }
    const Bytes reserved_type{0x07}; // a final block of type 3
    EXPECT_FALSE(find_last_block(reserved_type.data(), reserved_type.size()));
    const Bytes bad_stored{0x01, 0x05, 0x00, 0x00, 0x00}; // LEN 5, NLEN not its complement
    EXPECT_FALSE(find_last_block(bad_stored.data(), bad_stored.size()));
    QRandomGenerator random(7);
    for (int i = 0; i < 200; ++i) { // anything at all: an answer or none, never a fault
        Bytes noise(1 + random.bounded(400));
        for (unsigned char& byte : noise)
            byte = static_cast<unsigned char>(random.generate());
        // The result is ignored: the case passes as long as the call returns.
        find_last_block(noise.data(), noise.size());
    }
}

} // namespace
} // namespace lumora::png

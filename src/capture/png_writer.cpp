#include "capture/png_writer.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#include <zlib.h>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

#include "capture/png_rows.h"

#ifdef LUMORA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#ifdef LUMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>

#include "capture/deflate_blocks.h"
#endif

namespace lumora::png {
namespace {

using Bytes = std::vector<unsigned char>;

// Compressed output that grows without being cleared first: only the bytes written are ever touched, and a
// large block grows by remapping its pages rather than copying them.
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { std::free(data_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0))
    {
    }

    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    // Room for at least bytes more after the end; null when memory is short.
    unsigned char* room(size_t bytes)
    {
        if (capacity_ - size_ < bytes) {
            const size_t wanted = std::max(size_ + bytes, capacity_ + capacity_ / 2);
            auto* grown = static_cast<unsigned char*>(std::realloc(data_, wanted));
            if (!grown)
                return nullptr;
            data_ = grown;
            capacity_ = wanted;
        }
        return data_ + size_;
    }
    // Takes bytes written into room() as part of the buffer.
    void grow(size_t bytes) { size_ += bytes; }

private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Measured on 4K screenshots (bench/capture). zlib: its fastest level with "up", which keeps text and flat
// UI small. ISA-L: its level 1 with "up" gives about 1.17 times scrot's bytes; level 2 choosing "sub" or
// "up" per row gives about 1.09 times at the same speed, still about three times faster than zlib's level 1.
// libdeflate: level 2 choosing "sub" or "up" gives about 0.98 times scrot's bytes for about four times
// ISA-L's processor time (level 1: 1.03 times; higher levels gain a little for much more time).
constexpr int DEFAULT_ZLIB_LEVEL = 1;
constexpr int DEFAULT_ZLIB_FILTERS = FILTER_UP;
constexpr int DEFAULT_ISAL_LEVEL = 2;
constexpr int DEFAULT_ISAL_FILTERS = FILTER_SUB | FILTER_UP;
constexpr int DEFAULT_LIBDEFLATE_LEVEL = 2;
constexpr int DEFAULT_LIBDEFLATE_FILTERS = FILTER_SUB | FILTER_UP;

bool all_opaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

// The pixels as RGB32 (alpha ignored) or non-premultiplied ARGB32.
QImage as_32bit(const QImage& image, bool& with_alpha)
{
    QImage out = image;
    if (out.format() != QImage::Format_RGB32 && out.format() != QImage::Format_ARGB32)
        out = out.convertToFormat(out.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    with_alpha = out.format() == QImage::Format_ARGB32 && !all_opaque(out);
    return out;
}

// One row as PNG's byte order: R G B, or R G B A.
void to_bytes(const QImage& image, int y, bool with_alpha, unsigned char* out)
{
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const int width = image.width();
    if (with_alpha) {
        for (int x = 0; x < width; ++x, out += 4) {
            out[0] = static_cast<unsigned char>(qRed(line[x]));
            out[1] = static_cast<unsigned char>(qGreen(line[x]));
            out[2] = static_cast<unsigned char>(qBlue(line[x]));
            out[3] = static_cast<unsigned char>(qAlpha(line[x]));
        }
    } else {
        for (int x = 0; x < width; ++x, out += 3) {
            out[0] = static_cast<unsigned char>(qRed(line[x]));
            out[1] = static_cast<unsigned char>(qGreen(line[x]));
            out[2] = static_cast<unsigned char>(qBlue(line[x]));
        }
    }
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Writes the filter type byte and the filtered row to out; prev is the unfiltered row above (zeros for the
// first row of the image).
void filter_row(int type, const unsigned char* row, const unsigned char* prev, size_t size, int bpp,
                unsigned char* out)
{
    out[0] = static_cast<unsigned char>(type);
    unsigned char* dst = out + 1;
    const size_t left = std::min(size, size_t(bpp));
    switch (type) {
    case 1:
        std::memcpy(dst, row, left);
        for (size_t i = left; i < size; ++i)
            dst[i] = static_cast<unsigned char>(row[i] - row[i - left]);
        break;
    case 2:
        for (size_t i = 0; i < size; ++i)
            dst[i] = static_cast<unsigned char>(row[i] - prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < left; ++i)
            dst[i] = static_cast<unsigned char>(row[i] - prev[i] / 2);
        for (size_t i = left; i < size; ++i)
            dst[i] = static_cast<unsigned char>(row[i] - (row[i - left] + prev[i]) / 2);
        break;
    case 4:
        for (size_t i = 0; i < left; ++i)
            dst[i] = static_cast<unsigned char>(row[i] - prev[i]);
        for (size_t i = left; i < size; ++i)
            dst[i] = static_cast<unsigned char>(row[i] - paeth(row[i - left], prev[i], prev[i - left]));
        break;
    default: std::memcpy(dst, row, size); break;
    }
}

// The filters the options allow, as PNG filter types 0-4.
std::vector<int> filter_types(int bits)
{
    std::vector<int> types;
    const int flags[] = {FILTER_NONE, FILTER_SUB, FILTER_UP, FILTER_AVERAGE, FILTER_PAETH};
    for (int type = 0; type < 5; ++type)
        if (bits & flags[type])
            types.push_back(type);
    if (types.empty())
        types.push_back(2);
    return types;
}

// The sum of the filtered bytes taken as signed values: the usual guess at which filter compresses best.
unsigned long cost(const unsigned char* filtered, size_t size)
{
    unsigned long sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += static_cast<unsigned long>(std::abs(static_cast<signed char>(filtered[i])));
    return sum;
}

// The allowed filter whose output costs least (the first of equals). Sub and up, the usual pair, are
// weighed in one pass without writing either; other sets are tried one by one in trial.
int choose_filter(const std::vector<int>& types, const unsigned char* row, const unsigned char* prev,
                  size_t size, int bpp, unsigned char* trial)
{
    if (types.size() == 1)
        return types.front();
    if (types == std::vector<int>{1, 2}) {
        const size_t left = std::min(size, size_t(bpp));
        unsigned sub = 0, up = 0;
        for (size_t i = 0; i < left; ++i) {
            sub += static_cast<unsigned>(std::abs(static_cast<signed char>(row[i])));
            up += static_cast<unsigned>(std::abs(static_cast<signed char>(row[i] - prev[i])));
        }
        for (size_t i = left; i < size; ++i) {
            sub += static_cast<unsigned>(std::abs(static_cast<signed char>(row[i] - row[i - left])));
            up += static_cast<unsigned>(std::abs(static_cast<signed char>(row[i] - prev[i])));
        }
        return sub <= up ? 1 : 2;
    }
    unsigned long best_cost = ~0ul;
    int best = types.front();
    for (int type : types) {
        filter_row(type, row, prev, size, bpp, trial);
        const unsigned long c = cost(trial + 1, size);
        if (c < best_cost) {
            best_cost = c;
            best = type;
        }
    }
    return best;
}

enum class Flush { None, Sync, Finish };

// A raw deflate stream that appends its output to a byte vector.
class DeflateStream {
public:
    virtual ~DeflateStream() = default;
    virtual bool feed(const unsigned char* data, size_t size, Flush flush, Buffer& out) = 0;
};

class ZlibStream : public DeflateStream {
public:
    explicit ZlibStream(int level)
    {
        ok_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ZlibStream() override
    {
        if (ok_)
            deflateEnd(&stream_);
    }
    bool ok() const { return ok_; }
    bool feed(const unsigned char* data, size_t size, Flush flush, Buffer& out) override
    {
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        const int mode = flush == Flush::None ? Z_NO_FLUSH : flush == Flush::Sync ? Z_SYNC_FLUSH : Z_FINISH;
        do {
            stream_.next_out = out.room(CHUNK);
            if (!stream_.next_out)
                return false;
            stream_.avail_out = static_cast<uInt>(CHUNK);
            const int status = deflate(&stream_, mode);
            out.grow(CHUNK - stream_.avail_out);
            if (status == Z_STREAM_ERROR)
                return false;
        } while (stream_.avail_out == 0);
        return true;
    }

private:
    static constexpr size_t CHUNK = size_t(1) << 18;
    z_stream stream_{};
    bool ok_ = false;
};

#ifdef LUMORA_HAVE_ISAL
class IsalStream : public DeflateStream {
public:
    explicit IsalStream(int level) : level_buffer_(level_buffer_size(level))
    {
        isal_deflate_init(&stream_);
        stream_.level = static_cast<uint32_t>(level);
        stream_.level_buf = level_buffer_.empty() ? nullptr : level_buffer_.data();
        stream_.level_buf_size = static_cast<uint32_t>(level_buffer_.size());
    }
    bool feed(const unsigned char* data, size_t size, Flush flush, Buffer& out) override
    {
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = static_cast<uint32_t>(size);
        stream_.flush = flush == Flush::None ? NO_FLUSH : SYNC_FLUSH;
        stream_.end_of_stream = flush == Flush::Finish ? 1 : 0;
        for (;;) {
            stream_.next_out = out.room(CHUNK);
            if (!stream_.next_out)
                return false;
            stream_.avail_out = static_cast<uint32_t>(CHUNK);
            const int status = isal_deflate(&stream_);
            out.grow(CHUNK - stream_.avail_out);
            if (status != COMP_OK)
                return false;
            // All input taken and, for a flush, everything written out: room was left over.
            const bool done = stream_.avail_in == 0 && stream_.avail_out > 0 &&
                              (flush != Flush::Finish || stream_.internal_state.state == ZSTATE_END);
            if (done)
                return true;
        }
    }

private:
    static size_t level_buffer_size(int level)
    {
        switch (level) {
        case 1: return ISAL_DEF_LVL1_DEFAULT;
        case 2: return ISAL_DEF_LVL2_DEFAULT;
        case 3: return ISAL_DEF_LVL3_DEFAULT;
        default: return 0;
        }
    }
    static constexpr size_t CHUNK = size_t(1) << 18;
    Bytes level_buffer_;
    isal_zstream stream_{};
};
#endif

#ifdef LUMORA_HAVE_LIBDEFLATE
// libdeflate compresses a whole buffer at a time into a stream that ends with its final block. Each batch
// becomes such a stream; all but the last are made to end without one, on a byte boundary, as zlib's sync
// flush leaves a stream, so that the next can follow: a walk over the blocks' codes finds where the last
// one starts, its final flag is cleared, and an empty stored block ends the piece.
class LibdeflateStream : public DeflateStream {
public:
    explicit LibdeflateStream(int level) : compressor_(libdeflate_alloc_compressor(level)) {}
    ~LibdeflateStream() override { libdeflate_free_compressor(compressor_); }
    LibdeflateStream(const LibdeflateStream&) = delete;
    LibdeflateStream& operator=(const LibdeflateStream&) = delete;
    bool ok() const { return compressor_ != nullptr; }
    bool feed(const unsigned char* data, size_t size, Flush flush, Buffer& out) override
    {
        // Compressed straight into the output, with room for the empty stored block.
        const size_t bound = libdeflate_deflate_compress_bound(compressor_, size);
        unsigned char* stream = out.room(bound + 8);
        if (!stream)
            return false;
        const size_t length = libdeflate_deflate_compress(compressor_, data, size, stream, bound);
        if (length == 0)
            return false;
        if (flush == Flush::Finish) {
            out.grow(length);
            return true;
        }
        const std::optional<LastBlock> last = find_last_block(stream, length);
        if (!last)
            return false;
        const size_t header = last->header_bit;
        const size_t end = last->end_bit;
        stream[header / 8] &= static_cast<unsigned char>(~(1u << (header % 8)));
        // The empty stored block: a header of three zero bits, zeros to the end of the byte, LEN 0, NLEN
        // ffff.
        stream[end / 8] &= static_cast<unsigned char>((1u << (end % 8)) - 1);
        const size_t padded = (end + 3 + 7) / 8;
        for (size_t at = end / 8 + 1; at < padded; ++at)
            stream[at] = 0;
        const unsigned char lengths[] = {0x00, 0x00, 0xff, 0xff};
        std::memcpy(stream + padded, lengths, sizeof lengths);
        out.grow(padded + sizeof lengths);
        return true;
    }

private:
    libdeflate_compressor* compressor_;
};
#endif

uLong adler(uLong value, const unsigned char* data, size_t size)
{
#ifdef LUMORA_HAVE_ISAL
    return isal_adler32(static_cast<uint32_t>(value), data, size);
#else
    return adler32(value, data, static_cast<uInt>(size));
#endif
}

struct Encoding {
    Deflater deflater = Deflater::Zlib;
    int level = DEFAULT_ZLIB_LEVEL;
    std::vector<int> types;
};

std::unique_ptr<DeflateStream> open_stream(const Encoding& encoding)
{
#ifdef LUMORA_HAVE_ISAL
    if (encoding.deflater == Deflater::Isal)
        return std::make_unique<IsalStream>(encoding.level);
#endif
#ifdef LUMORA_HAVE_LIBDEFLATE
    if (encoding.deflater == Deflater::Libdeflate) {
        auto stream = std::make_unique<LibdeflateStream>(encoding.level);
        if (!stream->ok())
            return nullptr;
        return stream;
    }
#endif
    auto stream = std::make_unique<ZlibStream>(encoding.level);
    if (!stream->ok())
        return nullptr;
    return stream;
}

// One horizontal band of the image, deflated on its own: a raw deflate stream that ends on a byte boundary
// without a final block (so the next band's stream can follow it), or with the final block for the last band.
// Memory for a batch of filtered rows, given back when done. On Linux it is mapped with huge pages where the
// system allows them: faulting in a band of a 4K screen page by page costs more than filtering it.
class Scratch {
public:
    explicit Scratch(size_t bytes) : bytes_(bytes)
    {
#ifdef Q_OS_LINUX
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        madvise(memory, bytes, MADV_HUGEPAGE);
        madvise(memory, bytes, MADV_POPULATE_WRITE); // one call instead of a fault per page (Linux 5.14)
        data_ = static_cast<unsigned char*>(memory);
#else
        data_ = static_cast<unsigned char*>(std::malloc(bytes));
#endif
    }
    ~Scratch()
    {
#ifdef Q_OS_LINUX
        if (data_)
            munmap(data_, bytes_);
#else
        std::free(data_);
#endif
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    unsigned char* get() const
    {
        return data_;
    }

private:
    unsigned char* data_ = nullptr;
    size_t bytes_;
};

struct Band {
    int first = 0, last = 0; // rows [first, last)
    bool final = false;
    Buffer out;
    uLong adler = 1;
    uLong length = 0; // filtered bytes fed in
    bool ok = false;
};

// Filters the image's rows one after the other into PNG's bytes.
class RowFilter {
public:
    RowFilter(const QImage& image, bool with_alpha, const std::vector<int>& types, int first)
        : image_(image), with_alpha_(with_alpha), types_(types), bpp_(with_alpha ? 4 : 3),
          size_(size_t(image.width()) * size_t(bpp_))
    {
        // None, sub and up read the pixels where they are; the other filters need the rows as bytes.
        fast_ =
            rows::supported() && std::all_of(types.begin(), types.end(), [](int type) { return type <= 2; });
        if (fast_)
            return;
        prev_.assign(size_, 0);
        row_.resize(size_);
        trial_.resize(size_ + 1);
        if (first > 0)
            to_bytes(image, first - 1, with_alpha, prev_.data());
    }

    // Row y (following the row before, from the first) as its filter byte and filtered bytes, into out with
    // rows::SLACK bytes of room after them.
    void filter(int y, unsigned char* out)
    {
        if (fast_) {
            const auto* row = reinterpret_cast<const quint32*>(image_.constScanLine(y));
            const auto* prev =
                y > 0 ? reinterpret_cast<const quint32*>(image_.constScanLine(y - 1)) : nullptr;
            int type = types_.front();
            if (types_.size() > 1) {
                const rows::Costs costs =
                    rows::costs(row, prev, image_.width(), with_alpha_, types_.front() == 0);
                const unsigned long by_type[] = {costs.none, costs.sub, costs.up};
                for (int candidate : types_) // the first of equals
                    if (by_type[candidate] < by_type[type])
                        type = candidate;
            }
            rows::filter(type, row, prev, image_.width(), with_alpha_, out);
            return;
        }
        to_bytes(image_, y, with_alpha_, row_.data());
        const int type = choose_filter(types_, row_.data(), prev_.data(), size_, bpp_, trial_.data());
        filter_row(type, row_.data(), prev_.data(), size_, bpp_, out);
        row_.swap(prev_);
    }

private:
    const QImage& image_;
    bool with_alpha_;
    const std::vector<int>& types_;
    int bpp_;
    size_t size_;
    bool fast_ = false;
    Bytes prev_, row_, trial_;
};

// Compresses the bands that are not yet taken, one after the other, until none is left: bands differ in
// cost (a photo costs several times what flat areas do), so each thread takes the next one when it is done.
void compress_bands(const QImage& image, bool with_alpha, const Encoding& encoding, std::vector<Band>& bands,
                    std::atomic<size_t>& next)
{
    const size_t size = size_t(image.width()) * size_t(with_alpha ? 4 : 3);
    int most_rows = 1;
    for (const Band& band : bands)
        most_rows = std::max(most_rows, band.last - band.first);
    // Filtered rows are collected into batches before they go to deflate: about 256 KiB; for libdeflate,
    // where each batch is a stream of its own whose end must be found by walking it, a whole band.
    const size_t batch_bytes = encoding.deflater == Deflater::Libdeflate ? size_t(32) << 20 : size_t(1) << 18;
    const size_t rows_per_batch = std::clamp<size_t>(batch_bytes / (size + 1), 1, size_t(most_rows));
    Scratch batch(rows_per_batch * (size + 1) + rows::SLACK);
    // libdeflate keeps nothing from one call to the next: one compressor serves all of this thread's bands.
    const std::unique_ptr<DeflateStream> shared =
        encoding.deflater == Deflater::Libdeflate ? open_stream(encoding) : nullptr;
    for (size_t i = next++; i < bands.size(); i = next++) {
        Band& band = bands[i];
        const std::unique_ptr<DeflateStream> own = shared ? nullptr : open_stream(encoding);
        DeflateStream* stream = shared ? shared.get() : own.get();
        if (!stream || !batch.get())
            continue;
        RowFilter filter(image, with_alpha, encoding.types, band.first);
        size_t used = 0;
        bool ok = true;
        auto feed = [&](Flush flush) {
            band.adler = adler(band.adler, batch.get(), used);
            band.length += static_cast<uLong>(used);
            ok = stream->feed(batch.get(), used, flush, band.out);
            used = 0;
        };
        for (int y = band.first; y < band.last && ok; ++y) {
            filter.filter(y, batch.get() + used);
            used += size + 1;
            if (used == rows_per_batch * (size + 1) && y + 1 < band.last)
                feed(Flush::None);
        }
        if (ok)
            feed(band.final ? Flush::Finish : Flush::Sync);
        band.ok = ok;
    }
}

// The chunks' CRC-32; libdeflate's uses the processor's carry-less multiplication.
uLong checksum(uLong value, const unsigned char* data, size_t size)
{
#ifdef LUMORA_HAVE_LIBDEFLATE
    return libdeflate_crc32(static_cast<uint32_t>(value), data, size);
#else
    return crc32(value, data, static_cast<uInt>(size));
#endif
}

// Writes chunks to a file as they are made; remembers the first failure.
class ChunkWriter {
public:
    explicit ChunkWriter(FILE* file) : file_(file) {}

    void raw(const void* data, size_t size)
    {
        if (ok_ && size && std::fwrite(data, 1, size, file_) != size) {
            ok_ = false;
            errno_ = errno;
        }
    }
    void chunk(const char* type, const unsigned char* data, size_t size)
    {
        unsigned char word[4];
        qToBigEndian(static_cast<quint32>(size), word);
        raw(word, 4);
        raw(type, 4);
        raw(data, size);
        uLong crc = checksum(0, reinterpret_cast<const unsigned char*>(type), 4);
        if (size) // a null buffer would reset the CRC
            crc = checksum(crc, data, size);
        qToBigEndian(static_cast<quint32>(crc), word);
        raw(word, 4);
    }
    bool ok() const { return ok_; }
    int error() const { return errno_; }

private:
    FILE* file_;
    bool ok_ = true;
    int errno_ = 0;
};

// One thread per processor that has nothing else to run now, at least one and at most four: a thread on a
// processor that is busy with other work only takes turns with it, and costs more than it gains.
int idle_processors()
{
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    int others = 0;
    // The fourth field counts the threads running or ready to run, this one among them.
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        double averages[3];
        int running = 0, total = 0;
        if (std::fscanf(file, "%lf %lf %lf %d/%d", &averages[0], &averages[1], &averages[2], &running,
                        &total) == 5)
            others = std::max(0, running - 1);
        std::fclose(file);
    }
    return std::clamp(processors - others, 1, 4);
}

// Compresses the image and writes the whole file. False with a message when compression failed; write
// failures are left in the writer.
bool encode(const QImage& pixels, bool with_alpha, const PngOptions& options, ChunkWriter& out)
{
    Encoding encoding;
    encoding.deflater = options.deflater;
    if (encoding.deflater == Deflater::Auto)
        encoding.deflater = libdeflate_available() ? Deflater::Libdeflate
                            : isal_available()     ? Deflater::Isal
                                                   : Deflater::Zlib;
    if ((encoding.deflater == Deflater::Isal && !isal_available()) ||
        (encoding.deflater == Deflater::Libdeflate && !libdeflate_available()))
        encoding.deflater = Deflater::Zlib;
    struct Defaults {
        int level, top, filters;
    };
    const bool isal = encoding.deflater == Deflater::Isal;
    const Defaults defaults = isal ? Defaults{DEFAULT_ISAL_LEVEL, 3, DEFAULT_ISAL_FILTERS}
                              : encoding.deflater == Deflater::Libdeflate
                                  ? Defaults{DEFAULT_LIBDEFLATE_LEVEL, 12, DEFAULT_LIBDEFLATE_FILTERS}
                                  : Defaults{DEFAULT_ZLIB_LEVEL, 9, DEFAULT_ZLIB_FILTERS};
    encoding.level = options.level < 0 ? defaults.level : std::clamp(options.level, 0, defaults.top);
    encoding.types = filter_types(options.filters ? options.filters : defaults.filters);
    const int threads_wanted = options.threads > 0 ? options.threads : idle_processors();
    int threads = std::clamp(threads_wanted, 1, 16);
    // Several bands per thread, so that one costly band (a photo) does not leave the other threads idle;
    // much smaller bands compress worse and gain nothing.
    const int count = std::clamp(threads == 1 ? 1 : threads * 4, 1, std::max(1, pixels.height() / 64));
    threads = std::min(threads, count);
    std::vector<Band> bands(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        bands[size_t(i)].first = pixels.height() * i / count;
        bands[size_t(i)].last = pixels.height() * (i + 1) / count;
        bands[size_t(i)].final = i == count - 1;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    try {
        for (int i = 1; i < threads; ++i)
            workers.emplace_back(compress_bands, std::cref(pixels), with_alpha, std::cref(encoding),
                                 std::ref(bands), std::ref(next));
    } catch (const std::system_error&) {
        // No more threads: those started and this one share the bands.
    }
    compress_bands(pixels, with_alpha, encoding, bands, next);
    for (std::thread& worker : workers)
        worker.join();
    if (!std::all_of(bands.begin(), bands.end(), [](const Band& b) { return b.ok; }))
        return false;

    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.raw(signature, sizeof signature);
    unsigned char header[13];
    qToBigEndian(static_cast<quint32>(pixels.width()), header);
    qToBigEndian(static_cast<quint32>(pixels.height()), header + 4);
    const unsigned char rest[] = {8, static_cast<unsigned char>(with_alpha ? 6 : 2), 0, 0, 0};
    std::memcpy(header + 8, rest, sizeof rest);
    out.chunk("IHDR", header, sizeof header);

    // One zlib stream over consecutive IDAT chunks: its header, the bands' raw streams one after the other,
    // the checksum of all of them.
    // The header's level field is only informative; ISA-L's levels count as the fastest.
    const int level = isal ? 1 : encoding.level;
    const unsigned char zlib_header[] = {0x78, static_cast<unsigned char>(level <= 1   ? 0x01
                                                                          : level <= 5 ? 0x5e
                                                                          : level == 6 ? 0x9c
                                                                                       : 0xda)};
    out.chunk("IDAT", zlib_header, sizeof zlib_header);
    uLong adler = 1;
    constexpr size_t IDAT_SIZE = size_t(1) << 20;
    for (const Band& band : bands) {
        for (size_t at = 0; at < band.out.size(); at += IDAT_SIZE)
            out.chunk("IDAT", band.out.data() + at, std::min(IDAT_SIZE, band.out.size() - at));
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    }
    unsigned char checksum[4];
    qToBigEndian(static_cast<quint32>(adler), checksum);
    out.chunk("IDAT", checksum, sizeof checksum);
    out.chunk("IEND", nullptr, 0);
    return true;
}

void set_error(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

bool isal_available()
{
#ifdef LUMORA_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

bool libdeflate_available()
{
#ifdef LUMORA_HAVE_LIBDEFLATE
    return true;
#else
    return false;
#endif
}

bool write_png(const QImage& image, const QString& path, QString* error)
{
    return write_png(image, path, PngOptions{}, error);
}

bool write_png(const QImage& image, const QString& path, const PngOptions& options, QString* error)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        set_error(error, QStringLiteral("Leeres Bild, nichts zu speichern"));
        return false;
    }
    bool with_alpha = false;
    const QImage pixels = as_32bit(image, with_alpha);
    const QByteArray name = QFile::encodeName(path);
    FILE* file = std::fopen(name.constData(), "wb");
    if (!file) {
        set_error(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    ChunkWriter out(file);
    const bool compressed = encode(pixels, with_alpha, options, out);
    bool ok = compressed && out.ok();
    int write_errno = out.error();
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
    if (!ok) {
        std::remove(name.constData());
        const QString cause = compressed
                                  ? QString::fromLocal8Bit(std::strerror(write_errno ? write_errno : EIO))
                                  : QStringLiteral("Komprimierung fehlgeschlagen");
        set_error(error, QStringLiteral("PNG nicht geschrieben (%1): %2").arg(path, cause));
    }
    return ok;
}

} // namespace lumora::png

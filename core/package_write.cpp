// core/package_write.cpp: building a package for a save (write_archive, write_package) and
// the read-back check.
//
// Deflated entries are compressed here with libdeflate and handed to libzip already
// compressed, through a source whose stat names the method, sizes and CRC, so libzip copies
// them as they are. libzip writes through a seekable source of ours straight into the vector
// the save returns, reserved beforehand for every entry, so it rewrites each local header
// after the data and needs no data descriptors, and the archive is never copied whole.

#include <libdeflate.h>
#include <sys/mman.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/huge_pages.hpp"
#include "core/package.hpp"
#include "core/xml/reader.hpp"
#include "core/xml/tree.hpp"
#include "core/xml/utf8.hpp"
#include "core/xml/writer.hpp"

namespace zavu::core {

namespace {

constexpr int COMPRESSION_LEVEL = 6;
constexpr std::uint64_t ENTRY_LIMIT = std::uint64_t{1} << 32;  // no ZIP64 per entry
constexpr zip_uint16_t DOS_DATE_1980_01_01 = 0x0021;
constexpr zip_uint16_t DOS_TIME_MIDNIGHT = 0;
constexpr zip_uint32_t FILE_MODE = 0100644;
constexpr zip_uint32_t DIRECTORY_MODE = 040755;
constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

DocumentError unreadable(std::string description) {
    return DocumentError::UnreadablePackage{std::move(description)};
}

// Bytes appended in one mapping that grows in place or moves without a copy (mremap), and is
// handed back to the system whole: a part's deflated bytes, made a piece at a time.
class GrowingBytes {
public:
    GrowingBytes() = default;
    ~GrowingBytes() { release(); }
    GrowingBytes(const GrowingBytes&) = delete;
    GrowingBytes& operator=(const GrowingBytes&) = delete;

    void append(std::string_view bytes) {
        if (capacity_ - size_ < bytes.size()) grow(size_ + bytes.size());
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    std::string_view view() const { return {data_, size_}; }
    // Hands back the pages wholly before `offset`, once what they hold is copied elsewhere;
    // they must not be read again.
    void drop_before(std::size_t offset) {
        constexpr std::size_t STEP = std::size_t{1} << 20;  // a call per megabyte, not per read
        const std::size_t end = std::min(offset, size_) / STEP * STEP;
        if (end <= dropped_) return;
        madvise(data_ + dropped_, end - dropped_, MADV_DONTNEED);
        dropped_ = end;
    }
    void release() {
        if (data_) munmap(data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = dropped_ = 0;
    }

private:
    void grow(std::size_t need) {
        std::size_t capacity = std::max<std::size_t>(capacity_ ? capacity_ : std::size_t{1} << 20, 1);
        while (capacity < need) capacity *= 2;
        void* p = data_ ? mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                        : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t dropped_ = 0;
};

// One entry's bytes as libzip should copy them: either stored, or already deflated.
struct EntrySource {
    EntrySource() {
        zip_stat_init(&stat);
        zip_error_init(&error);
    }
    ~EntrySource() { zip_error_fini(&error); }
    EntrySource(const EntrySource&) = delete;
    EntrySource& operator=(const EntrySource&) = delete;

    std::vector<std::string_view> pieces;  // the bytes, in order
    std::size_t piece = 0;
    std::size_t position = 0;              // within `piece`
    // The one piece's owner, which lets go of each stretch once libzip has copied it.
    GrowingBytes* holder = nullptr;
    bool opened = false;
    zip_stat_t stat;
    zip_error_t error;
};

zip_int64_t entry_source_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<EntrySource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // What was read once may be gone.
        if (source->holder && source->opened) {
            zip_error_set(&source->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        source->opened = true;
        source->piece = 0;
        source->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        auto* out = static_cast<char*>(data);
        std::size_t done = 0;
        while (done < length && source->piece < source->pieces.size()) {
            const std::string_view piece = source->pieces[source->piece];
            const std::size_t n = std::min<std::size_t>(length - done, piece.size() - source->position);
            if (n > 0) std::memcpy(out + done, piece.data() + source->position, n);
            done += n;
            source->position += n;
            if (source->position == piece.size()) {
                ++source->piece;
                source->position = 0;
            }
        }
        if (source->holder) source->holder->drop_before(source->piece > 0 ? SIZE_MAX : source->position);
        return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!st) return -1;
        *st = source->stat;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The archive as libzip writes it: a seekable source over the vector that a save returns.
// Nothing is read from it but its size, since every archive is written anew.
struct ArchiveSink {
    ArchiveSink() { zip_error_init(&error); }
    ~ArchiveSink() { zip_error_fini(&error); }
    ArchiveSink(const ArchiveSink&) = delete;
    ArchiveSink& operator=(const ArchiveSink&) = delete;

    std::vector<std::byte> bytes;
    std::size_t at = 0;             // where the next write goes
    bool out_of_memory = false;     // thrown once libzip has returned
    zip_error_t error;
};

zip_int64_t sink_write(ArchiveSink& sink, const void* data, zip_uint64_t length) {
    try {
        const std::size_t end = sink.at + length;
        if (end > sink.bytes.size()) sink.bytes.resize(end);
        std::memcpy(sink.bytes.data() + sink.at, data, length);
        sink.at = end;
        return static_cast<zip_int64_t>(length);
    } catch (const std::bad_alloc&) {
        sink.out_of_memory = true;
        zip_error_set(&sink.error, ZIP_ER_MEMORY, 0);
        return -1;
    }
}

zip_int64_t archive_sink_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* sink = static_cast<ArchiveSink*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_COMMIT_WRITE:
        return 0;
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
        return 0;  // the archive is new: there is nothing before the writing
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(0, 0, data, length, &sink->error);
        return at < 0 ? -1 : 0;
    }
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &sink->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = 0;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        sink->bytes.clear();  // the capacity reserved stays
        sink->at = 0;
        return 0;
    case ZIP_SOURCE_WRITE:
        return sink_write(*sink, data, length);
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t at = zip_source_seek_compute_offset(sink->at, sink->bytes.size(), data, length, &sink->error);
        if (at < 0) return -1;
        sink->at = static_cast<std::size_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(sink->at);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&sink->error, data, length);
    case ZIP_SOURCE_FREE:
        delete sink;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

std::string archive_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// An entry's bytes as the archive holds them: stored, or deflated with the size and CRC of
// the text they inflate to.
struct WrittenPart {
    std::vector<std::string_view> bytes;  // in pieces
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool stored = false;
    GrowingBytes* holder = nullptr;  // owns the one piece, which may be let go as it is copied
};

// Deflates a text handed over in pieces, several pieces at once on a few threads, into one
// stream: each piece is deflated with the 32 KiB before it as its dictionary and ends on a
// byte boundary (a sync flush), and an empty final block closes the stream.
class PieceDeflater {
public:
    explicit PieceDeflater(bool stored) : stored_(stored) {}
    ~PieceDeflater() { stop_workers(); }
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    void add(std::string_view piece) {
        crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, piece.data(), piece.size()));
        size_ += piece.size();
        if (stored_) {
            out_.append(piece);
            return;
        }
        // The pieces in flight have buffers of their own, made once and used again, so that
        // the threads leave no memory behind.
        if (pending_.size() == threads()) collect();
        Slot& slot = take_slot();
        slot.text.assign(dictionary_);
        slot.dictionary_size = dictionary_.size();
        slot.text.append(piece);
        remember(piece);
        slot.done = false;
        pending_.push_back(&slot);
        if (!start_worker()) {
            slot.ok = deflate_piece(slot, false);  // no thread to be had: deflated here
            slot.done = true;
            return;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            queue_.push_back(&slot);
        }
        work_.notify_one();
    }

    // The whole stream. zlib fails for want of memory alone, which is thrown as std::bad_alloc.
    WrittenPart finish() {
        while (!pending_.empty()) collect();
        stop_workers();
        if (!stored_) {
            Slot& last = take_slot();
            last.text.clear();
            last.dictionary_size = 0;
            if (deflate_piece(last, true)) out_.append(last.output());
            else failed_ = true;
        }
        // The slots' buffers and deflate states are not needed again, nor held through the
        // archive's making and its read-back.
        free_.clear();
        slots_.clear();
        if (failed_) throw std::bad_alloc();
        return WrittenPart{{out_.view()}, size_, crc_, stored_, &out_};
    }

    // Lets go of the bytes, once the archive holds them.
    void release() { out_.release(); }

private:
    static constexpr std::size_t WINDOW = 32 * 1024;
    // zlib's default, and what its state needs then: a 64 KiB window, hash chains and head
    // of 64 KiB each, a pending buffer of 64 KiB (80 in later zlibs) and the state itself.
    static constexpr int MEMORY_LEVEL = 8;
    static constexpr std::size_t STATE_BYTES = 5 * (std::size_t{64} << 10) + (std::size_t{16} << 10);
    // A piece with the 32 KiB before it, which the piece is deflated against.
    struct Slot {
        Slot() {
            // The state's few blocks come from one mapping of the slot's own, which goes back
            // to the system whole with the slot, where the heap would keep its pages.
            z.zalloc = [](voidpf opaque, uInt items, uInt size) -> voidpf {
                return static_cast<Slot*>(opaque)->state_block(std::size_t{items} * size);
            };
            z.zfree = [](voidpf opaque, voidpf block) { static_cast<Slot*>(opaque)->free_state_block(block); };
            z.opaque = this;
            ready = deflateInit2(&z, COMPRESSION_LEVEL, Z_DEFLATED, -MAX_WBITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            if (ready) deflateEnd(&z);
        }
        std::string_view output() const { return {out.get(), out_size}; }
        // Called by zlib, so it throws nothing; what does not fit comes from the heap.
        void* state_block(std::size_t bytes) {
            bytes = (bytes + 63) & ~std::size_t{63};
            if (!state) state.reset(new (std::nothrow) char[STATE_BYTES]);
            if (!state || state_used + bytes > STATE_BYTES) return std::malloc(bytes);
            void* block = state.get() + state_used;
            state_used += bytes;
            return block;
        }
        void free_state_block(void* block) {
            const auto* p = static_cast<const char*>(block);
            if (!state || p < state.get() || p >= state.get() + STATE_BYTES) std::free(block);
        }

        std::string text;
        std::size_t dictionary_size = 0;
        // Not cleared when made: only the pages the output reaches are ever touched.
        std::unique_ptr<char[]> out;
        std::size_t out_capacity = 0;
        std::size_t out_size = 0;
        // Reset for each piece rather than made anew: its state runs to a third of a
        // megabyte, which fresh pages would cost a fault per 4 KiB to clear.
        std::unique_ptr<char[]> state;  // declared before `z`, which it outlives
        std::size_t state_used = 0;
        z_stream z{};
        bool ready = false;
        // Set under the deflater's lock once a worker has deflated the piece.
        bool done = true;
        bool ok = true;
    };

    static std::size_t threads() {
        static const std::size_t n = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
        return n;
    }

    // Another worker while fewer run than pieces wait; false when none runs at all.
    bool start_worker() {
        if (workers_.size() < std::min(threads(), pending_.size())) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
            }
        }
        return !workers_.empty();
    }

    void work() {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            work_.wait(g, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Slot* slot = queue_.front();
            queue_.pop_front();
            g.unlock();
            const bool ok = deflate_piece(*slot, false);
            g.lock();
            slot->ok = ok;
            slot->done = true;
            finished_.notify_all();
        }
    }

    // Once the queue is empty; the threads go, with their stacks.
    void stop_workers() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
        }
        work_.notify_all();
        for (auto& worker : workers_) worker.join();
        workers_.clear();
        stopping_ = false;
    }

    Slot& take_slot() {
        if (free_.empty()) {
            slots_.emplace_back();
            free_.push_back(&slots_.back());
        }
        Slot* slot = free_.back();
        free_.pop_back();
        return *slot;
    }

    void remember(std::string_view piece) {
        if (piece.size() >= WINDOW) {
            dictionary_.assign(piece.substr(piece.size() - WINDOW));
        } else {
            dictionary_.append(piece);
            if (dictionary_.size() > WINDOW) dictionary_.erase(0, dictionary_.size() - WINDOW);
        }
    }

    void collect() {
        Slot* slot = pending_.front();
        pending_.pop_front();
        {
            std::unique_lock<std::mutex> g(lock_);
            finished_.wait(g, [&] { return slot->done; });
        }
        if (slot->ok) out_.append(slot->output());
        else failed_ = true;
        free_.push_back(slot);
    }

    // Deflates the slot's text after its dictionary into its `out`; false when zlib failed.
    static bool deflate_piece(Slot& slot, bool last) {
        z_stream& z = slot.z;
        if (!slot.ready || deflateReset(&z) != Z_OK) return false;
        const std::string_view text = std::string_view(slot.text).substr(slot.dictionary_size);
        bool ok = slot.dictionary_size == 0 ||
                  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(slot.text.data()),
                                       static_cast<uInt>(slot.dictionary_size)) == Z_OK;
        if (ok) {
            const std::size_t bound = deflateBound(&z, static_cast<uLong>(text.size())) + 64;
            if (slot.out_capacity < bound) {
                slot.out.reset(new (std::nothrow) char[bound]);
                slot.out_capacity = slot.out ? bound : 0;
                if (!slot.out) return false;
            }
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
            z.avail_in = static_cast<uInt>(text.size());
            z.next_out = reinterpret_cast<Bytef*>(slot.out.get());
            z.avail_out = static_cast<uInt>(bound);
            const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
            ok = (last ? result == Z_STREAM_END : result == Z_OK) && z.avail_in == 0 && z.avail_out > 0;
            slot.out_size = bound - z.avail_out;
        }
        return ok;
    }

    bool stored_;
    GrowingBytes out_;
    std::string dictionary_;  // the last 32 KiB of text handed over
    std::deque<Slot> slots_;
    std::vector<Slot*> free_;
    std::deque<Slot*> pending_;  // in the order of the text
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = 0;
    bool failed_ = false;
    // The workers and the pieces queued for them; declared last so that they stop first.
    std::mutex lock_;
    std::condition_variable work_, finished_;
    std::deque<Slot*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

class ArchiveWriter {
public:
    std::expected<void, DocumentError> begin() {
        zip_error_t error;
        zip_error_init(&error);
        auto sink = std::make_unique<ArchiveSink>();
        buffer_.reset(zip_source_function_create(archive_sink_callback, sink.get(), &error));
        if (buffer_) sink_ = sink.release();  // the source frees it
        if (buffer_) archive_.reset(zip_open_from_source(buffer_.get(), ZIP_TRUNCATE, &error));
        if (!archive_) {
            std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return std::unexpected(unreadable(std::move(text)));
        }
        zip_error_fini(&error);
        // The archive owns one reference to the sink; keep ours to take the result.
        zip_source_keep(buffer_.get());
        return {};
    }

    // A directory is written like a file without data, so it keeps its method too.
    std::expected<void, DocumentError> add(const PackageEntry& entry, bool stored) {
        // An unchanged entry goes back as it came, unless it must change its method.
        if (entry.packed && !entry.is_directory && stored == entry.stored) {
            const PackedBytes& packed = *entry.packed;
            return add(entry, WrittenPart{{packed.bytes}, packed.size, packed.crc, stored});
        }
        const std::string_view data = entry.is_directory ? std::string_view() : std::string_view(entry.data);
        if (data.size() >= ENTRY_LIMIT) return std::unexpected(too_large(entry.name));
        if (stored) return add(entry, WrittenPart{{data}, data.size(), 0, true});
        const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
        return add(entry, WrittenPart{{compress(data)}, data.size(), crc, false});
    }

    // An entry whose bytes are made already; they must stay put until finish().
    std::expected<void, DocumentError> add(const PackageEntry& entry, const WrittenPart& part) {
        zip_t* archive = archive_.get();
        std::string name = entry.name;
        if (entry.is_directory && !name.ends_with('/')) name += '/';
        const bool stored = part.stored;
        std::uint64_t payload = 0;
        for (const auto piece : part.bytes) payload += piece.size();
        if (part.size >= ENTRY_LIMIT || payload >= ENTRY_LIMIT) return std::unexpected(too_large(name));
        payload_ += payload;
        headers_ += 2 * (name.size() + ENTRY_HEADERS);

        auto state = std::make_unique<EntrySource>();
        state->pieces = part.bytes;
        if (part.bytes.size() == 1) state->holder = part.holder;
        state->stat.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        state->stat.size = part.size;
        state->stat.encryption_method = ZIP_EM_NONE;
        state->stat.comp_method = stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (!stored) {
            // Sizes and CRC given, libzip copies the deflated bytes as they are.
            state->stat.comp_size = payload;
            state->stat.crc = part.crc;
            state->stat.valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        }
        zip_source_t* source = zip_source_function(archive, entry_source_callback, state.get());
        if (!source) return std::unexpected(unreadable(archive_error(archive)));
        state.release();  // the source frees it

        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return std::unexpected(unreadable(archive_error(archive)));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        const zip_uint32_t mode = entry.is_directory ? DIRECTORY_MODE : FILE_MODE;
        if (zip_set_file_compression(archive, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_dostime(archive, i, DOS_TIME_MIDNIGHT, DOS_DATE_1980_01_01, 0) != 0 ||
            zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
            return std::unexpected(unreadable(archive_error(archive)));
        return {};
    }

    // `closed`: told once the archive holds its own copy of every entry's bytes, so that the
    // bytes given need not live beside it.
    std::expected<std::vector<std::byte>, DocumentError> finish(const std::function<void()>& closed) {
        // All that libzip writes, reserved at once: the vector then never moves while it grows,
        // and pages past what is written are never touched.
        sink_->bytes.reserve(payload_ + headers_ + ARCHIVE_END);
        prefer_huge_pages_for(sink_->bytes);
        if (zip_close(archive_.get()) != 0) {
            if (sink_->out_of_memory) throw std::bad_alloc();
            return std::unexpected(unreadable(archive_error(archive_.get())));
        }
        archive_.release();  // zip_close freed it
        std::deque<std::string>().swap(packed_);
        if (closed) closed();
        return std::move(sink_->bytes);
    }

private:
    static DocumentError too_large(const std::string& name) {
        return unreadable(name + " is 4 GiB or larger, which a package cannot hold without ZIP64");
    }

    std::string_view compress(std::string_view data) {
        if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(COMPRESSION_LEVEL));
        std::string& packed = packed_.emplace_back();
        // The operation gets the capacity, not the size asked for, in libstdc++ 12.
        const std::size_t bound = libdeflate_deflate_compress_bound(compressor_.get(), data.size());
        packed.resize_and_overwrite(bound, [&](char* out, std::size_t) {
            prefer_huge_pages(out, bound);
            return libdeflate_deflate_compress(compressor_.get(), data.data(), data.size(), out, bound);
        });
        // The bound is about the input's size; keep only what the output needs.
        packed.shrink_to_fit();
        return packed;
    }

    // A local header and a central-directory record without their name, ZIP64 fields included,
    // and the end records of the archive, ZIP64's included: bounds on what libzip writes.
    static constexpr std::size_t ENTRY_HEADERS = 46 + 32;
    static constexpr std::size_t ARCHIVE_END = 56 + 20 + 22;

    // Declared first so it is freed last: the archive holds a reference to it.
    std::unique_ptr<zip_source_t, SourceFree> buffer_;
    ArchiveSink* sink_ = nullptr;  // buffer_'s
    std::uint64_t payload_ = 0;
    std::uint64_t headers_ = 0;
    std::unique_ptr<zip_t, ArchiveDiscard> archive_;
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_;
    // Compressed data must stay put until zip_close has copied it.
    std::deque<std::string> packed_;
};

// A part's text, serialised and deflated a piece at a time: the few pieces in flight and their
// deflate states are all that a save holds of it beside the archive, so they are kept small.
constexpr std::size_t PIECE = std::size_t{128} << 10;
// Spare large buffers a save leaves kept for the next edit (core/huge_pages.hpp).
constexpr std::size_t KEPT_WHILE_SAVING = std::size_t{16} << 20;

WrittenPart write_part(PieceDeflater& deflater, const xml::XmlElement& root) {
    deflater.add(XML_DECLARATION);
    xml::write_element_pieces(root, PIECE, [&](std::string_view piece) { deflater.add(piece); });
    return deflater.finish();
}

std::expected<void, DocumentError> parse_and_compare(std::string_view text, std::string_view name,
                                                     const xml::XmlElement& expected) {
    // Our reader is lenient; other programs refuse a file that holds such a character.
    if (auto bad = xml::first_unwritable(text))
        return std::unexpected(DocumentError::UnwritableCharacter{std::string(name), bad->character});
    auto tree = xml::parse_xml(text, name);
    if (!tree) return std::unexpected(tree.error());
    if (!xml::elements_equal(*tree, expected))
        return std::unexpected(DocumentError::ReadBackMismatch{std::string(name)});
    return {};
}

// The read-back compares content.xml and styles.xml with the trees as they inflate; a part
// not shown equal that way is inflated whole and its verdict found as the check always has.
class CompareParts final : public PartReader {
public:
    CompareParts(const xml::XmlElement& content, const xml::XmlElement* styles) : content_(content), styles_(styles) {}

    bool wants(std::string_view name) const override {
        return name == "content.xml" || (styles_ && name == "styles.xml");
    }
    bool read(std::string_view name, xml::TextSource& text) override {
        Verdict& verdict = name == "content.xml" ? content_verdict_ : styles_verdict_;
        verdict.same = xml::reads_as(text, name == "content.xml" ? content_ : *styles_, &verdict.unwritable);
        return verdict.same;
    }
    // Whether the part was shown equal, and then what XML could not carry in its text.
    struct Verdict {
        bool same = false;
        std::optional<xml::Unwritable> unwritable;
    };
    const Verdict& verdict(std::string_view name) const {
        return name == "content.xml" ? content_verdict_ : styles_verdict_;
    }
    bool keeps_other_entries() const override { return false; }

private:
    const xml::XmlElement& content_;
    const xml::XmlElement* styles_;
    Verdict content_verdict_;
    Verdict styles_verdict_;
};

std::expected<void, DocumentError> compare_part(const Package& package, const CompareParts& compared,
                                                std::string_view name, const xml::XmlElement& expected) {
    const PackageEntry* found = find_package_entry(package.entries, name);
    if (!found) {
        if (name == "content.xml") return std::unexpected(DocumentError::MissingPart{std::string(name)});
        return std::unexpected(DocumentError::ReadBackMismatch{std::string(name)});
    }
    if (const auto& verdict = compared.verdict(name); verdict.same) {
        // Our reader is lenient; other programs refuse a file that holds such a character.
        if (const auto& bad = verdict.unwritable)
            return std::unexpected(DocumentError::UnwritableCharacter{std::string(name), bad->character});
        return {};
    }
    return parse_and_compare(found->data, name, expected);
}

std::expected<void, DocumentError> check_parts(std::span<const std::byte> bytes, const xml::XmlElement& content,
                                               const xml::XmlElement* styles) {
    CompareParts compared(content, styles);
    auto package = open_package(bytes, {}, &compared);
    if (!package) return std::unexpected(package.error());
    if (auto same = compare_part(*package, compared, "content.xml", content); !same) return same;
    if (styles) {
        if (auto same = compare_part(*package, compared, "styles.xml", *styles); !same) return same;
    }
    return {};
}

// Builds the archive of `entries`, taking the bytes of the parts in `made` (by name) as they are.
std::expected<std::vector<std::byte>, DocumentError> build_archive(
    const std::vector<PackageEntry>& entries, std::span<const std::pair<std::string_view, WrittenPart>> made,
    const std::function<void()>& closed) {
    ArchiveWriter writer;
    if (auto begun = writer.begin(); !begun) return std::unexpected(begun.error());
    const auto add = [&](const PackageEntry& entry, bool stored) {
        for (const auto& [name, part] : made)
            if (entry.name == name) return writer.add(entry, part);
        return writer.add(entry, stored);
    };
    if (const PackageEntry* mimetype = find_package_entry(entries, "mimetype")) {
        if (auto added = add(*mimetype, true); !added) return std::unexpected(added.error());
    }
    for (const auto& entry : entries) {
        if (entry.name == "mimetype") continue;
        if (auto added = add(entry, entry.stored); !added) return std::unexpected(added.error());
    }
    return writer.finish(closed);
}

std::expected<std::vector<std::byte>, DocumentError> save_package(const xml::XmlElement& content,
                                                                  const xml::XmlElement* styles,
                                                                  std::vector<PackageEntry>& entries) {
    trim_kept_large(KEPT_WHILE_SAVING);
    // The parts' entries hold no text: the archive takes the deflated bytes as they are made.
    const auto entry_of = [&](std::string_view name) -> PackageEntry& {
        set_package_entry(entries, name, std::string());
        return *find_package_entry(entries, name);
    };
    PieceDeflater content_bytes(entry_of("content.xml").stored);
    const auto content_part = write_part(content_bytes, content);
    std::optional<PieceDeflater> styles_bytes;
    std::optional<WrittenPart> styles_part;
    if (styles) {
        styles_bytes.emplace(entry_of("styles.xml").stored);
        styles_part = write_part(*styles_bytes, *styles);
    }
    std::vector<std::pair<std::string_view, WrittenPart>> made = {{"content.xml", content_part}};
    if (styles_part) made.emplace_back("styles.xml", *styles_part);
    auto bytes = build_archive(entries, made, [&] {
        content_bytes.release();
        if (styles_bytes) styles_bytes->release();
    });
    if (!bytes) return std::unexpected(bytes.error());
    if (auto checked = check_parts(*bytes, content, styles); !checked) return std::unexpected(checked.error());
    return bytes;
}

}  // namespace

std::expected<std::vector<std::byte>, DocumentError> write_archive(const std::vector<PackageEntry>& entries) {
    return without_allocation_failure([&] { return build_archive(entries, {}, {}); });
}

std::expected<void, DocumentError> check_read_back(std::span<const std::byte> bytes, const xml::XmlElement& content,
                                                   const xml::XmlElement* styles) {
    return without_allocation_failure([&] { return check_parts(bytes, content, styles); });
}

std::expected<std::vector<std::byte>, DocumentError> write_package(const xml::XmlElement& content,
                                                                   const xml::XmlElement* styles,
                                                                   std::vector<PackageEntry>& entries) {
    return without_allocation_failure([&] { return save_package(content, styles, entries); });
}

}  // namespace zavu::core

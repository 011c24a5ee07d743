/*
 * Backs up files into a zip archive and restores entries from one, using libzip for the archive
 * layout and zlib for compression and CRCs. To write, each source file is opened, deflated into
 * memory on worker threads through ParallelFor and DeflateFile, and then added by WriteEntries as
 * an entry whose data DeflatedSource hands to libzip. libzip writes into a twin file through
 * HeldArchiveSource, and the twin is moved over the archive only after libzip has committed. To
 * read, ListArchive gives the entries and BareName gives safe file names. ExtractEntries then
 * shares a job counter among workers, each with its own archive handle, and each job is checked by
 * InflateEntry.
 */
#include "admin/ziparch.h"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/os/dir.h"
#include "platform/os/file.h"
#include "runtime/cp1252.h"

namespace kolu::ziparch {

namespace {

// Used as the read buffer size, the step by which deflate output grows, and each extraction
// worker's buffer size.
constexpr size_t kChunk = 256 * 1024;

// Runs work(0..n-1) on up to eight threads; each index runs once.
void ParallelFor(size_t n, const std::function<void(size_t)>& work) {
    // hardware_concurrency may return 0, hence the max with 1. For example, n = 3 on 16 cores
    // gives 3 threads: the caller plus 2 spawned ones. With n = 0 no thread is spawned, and the
    // caller's run() finds nothing to do.
    const size_t threads = std::min<size_t>({n, std::max(1u, std::thread::hardware_concurrency()), 8});
    std::atomic<size_t> next{0};
    auto run = [&] {
        // The atomic post-increment hands each index to exactly one thread; the counter may
        // overshoot n once per thread, which only ends each loop.
        for (size_t i; (i = next++) < n;) work(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    // The calling thread is itself one of the workers, so only threads - 1 are spawned.
    run();
    for (std::thread& t : pool) t.join();
}

// A file deflated in memory, ready to become an entry.
struct Deflated {
    // Holds the compressed bytes; size is the uncompressed length, and mtime stays 0 when the file
    // time could not be read.
    std::string data;
    uint64_t size = 0;
    uint32_t crc = 0;
    time_t mtime = 0;
    bool ok = false;
    // The read cursor of DeflatedSource, reset at each ZIP_SOURCE_OPEN.
    uint64_t readPos = 0;
    zip_error_t error;
};

// Raw deflate (no zlib header) at level 9 of the file behind fd, with its CRC.
bool DeflateFile(int fd, Deflated& out) {
    z_stream z{};
    // Negative window bits give a raw deflate stream, the form a zip entry stores; the header and
    // trailer are left out.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::string in(kChunk, '\0');
    uLong crc = crc32(0, nullptr, 0);
    uint64_t offset = 0;
    bool ok = true;
    for (int flush = Z_NO_FLUSH; flush != Z_FINISH && ok;) {
        // Reading at an explicit offset leaves the descriptor's own position untouched.
        ssize_t got = ::pread(fd, in.data(), in.size(), off_t(offset));
        if (got < 0) {
            ok = false;
            break;
        }
        offset += uint64_t(got);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), uInt(got));
        // A read of 0 bytes means end of file, so that pass feeds nothing and asks deflate to
        // finish; the outer loop stops after it.
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(got);
        do {
            const size_t used = out.data.size();
            // Output grows one chunk at a time and shrinks back to what deflate actually wrote; a
            // completely filled chunk means more output may be pending, so the inner loop runs
            // again.
            out.data.resize(used + kChunk);
            z.next_out = reinterpret_cast<Bytef*>(out.data.data() + used);
            z.avail_out = uInt(kChunk);
            int rc = deflate(&z, flush);
            out.data.resize(used + kChunk - z.avail_out);
            // Only Z_STREAM_ERROR is treated as a failure here.
            if (rc == Z_STREAM_ERROR) ok = false;
        } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
    // This is the total number of bytes read, which becomes the entry's uncompressed size.
    out.size = offset;
    out.crc = uint32_t(crc);
    return ok;
}

// A libzip source handing over one file's deflated data as it is.
zip_int64_t DeflatedSource(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* d = static_cast<Deflated*>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        d->readPos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // At the end of the data this returns 0, which libzip takes as end of input.
        const uint64_t n = std::min<uint64_t>(len, d->data.size() - d->readPos);
        std::memcpy(data, d->data.data() + d->readPos, size_t(n));
        d->readPos += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // The stat describes data that is already deflated: its compressed size, method and CRC,
        // and the uncompressed size from the read.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = d->size;
        st->comp_size = d->data.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->crc = d->crc;
        st->mtime = d->mtime;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // A Unix file, deflated at maximum compression (general-purpose bits 1-2: 01).
        auto* a = static_cast<zip_file_attributes_t*>(data);
        a->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES |
                    ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        a->host_system = ZIP_OPSYS_UNIX;
        a->external_file_attributes = uint32_t(0100644) << 16;
        a->general_purpose_bit_flags = 0x0002;
        a->general_purpose_bit_mask = 0x0006;
        return 0;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&d->error, data, len);
    case ZIP_SOURCE_FREE:
        return 0;  // the writer owns the data
    case ZIP_SOURCE_SUPPORTS:
        // Only the commands handled above are announced, so libzip treats this as a read-only
        // source.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
        zip_error_set(&d->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// A name beside `path` for a file that is to take its place when complete: the same folder, a name
// beginning with 0x7F (a temporary file), unique in this process.
std::string TwinName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const size_t cut = path.find_last_of("\\/:");
    // cut + 1 keeps the separator. A path without one gives a bare name in the current folder; for
    // example, "C:\\DATI\\B.ZIP" in process 412 gets "C:\\DATI\\" followed by 0x7F, "Z412_0.zip".
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    return folder + "\x7F" "Z" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".zip";
}

// A libzip source that writes the archive into a file this copy holds exclusively, so that no
// moment of the write leaves a file another copy's start could take for a leftover (libzip's own
// writing goes through a temporary file nobody holds). It stands for an archive not there yet.
struct HeldArchive {
    os::File* file = nullptr;
    // writePos is where the next write lands; end is the highest byte written, because libzip
    // seeks back to rewrite headers.
    uint64_t writePos = 0;
    uint64_t end = 0;  // bytes written so far
    uint64_t readPos = 0;
    // committed is set only by COMMIT_WRITE, and removed only by REMOVE; WriteArchive needs
    // committed true and removed false.
    bool committed = false;
    bool removed = false;
    zip_error_t error;
};

// Serves libzip both as the output of the write and as the reader of what has been written. Before
// a commit, STAT fails with ENOENT, so ZIP_CREATE | ZIP_EXCL sees no existing archive.
zip_int64_t HeldArchiveSource(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* h = static_cast<HeldArchive*>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_STAT: {
        if (!h->committed) {
            // What libzip takes for "no such archive": a new one is made.
            zip_error_set(&h->error, ZIP_ER_READ, ENOENT);
            return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE;
        st->size = h->end;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_BEGIN_WRITE:
        // Each write starts from an empty file, so bytes left by an earlier attempt cannot remain.
        h->writePos = h->end = 0;
        h->committed = h->removed = false;
        return h->file->truncate(0) ? 0 : (zip_error_set(&h->error, ZIP_ER_WRITE, h->file->lastErrno()), -1);
    case ZIP_SOURCE_WRITE:
        if (!h->file->writeAt(data, size_t(len), h->writePos)) {
            zip_error_set(&h->error, ZIP_ER_WRITE, h->file->lastErrno());
            return -1;
        }
        h->writePos += len;
        // Writing again below end after a seek does not shrink the archive.
        h->end = std::max(h->end, h->writePos);
        return zip_int64_t(len);
    case ZIP_SOURCE_SEEK_WRITE: {
        // Resolves whence and offset from data and rejects a target outside 0..end.
        const zip_int64_t at = zip_source_seek_compute_offset(h->writePos, h->end, data, len, &h->error);
        if (at < 0) return -1;
        h->writePos = uint64_t(at);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(h->writePos);
    case ZIP_SOURCE_COMMIT_WRITE:
        // The file is cut to exactly end before it counts as committed.
        if (!h->file->truncate(h->end)) {
            zip_error_set(&h->error, ZIP_ER_WRITE, h->file->lastErrno());
            return -1;
        }
        h->committed = true;
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        // Only the positions are forgotten; the file's bytes stay until the next BEGIN_WRITE
        // truncates them or WriteArchive deletes the twin.
        h->end = h->writePos = 0;
        return 0;
    case ZIP_SOURCE_REMOVE:
        // An archive without entries: nothing is written.
        h->removed = true;
        h->end = h->writePos = 0;
        h->committed = false;
        return 0;
    case ZIP_SOURCE_OPEN:
        h->readPos = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // The inner min keeps the subtraction from wrapping when readPos was sought past end; for
        // example, end 100 and readPos 120 read 0 bytes.
        const uint64_t n = std::min<uint64_t>(len, h->end - std::min(h->end, h->readPos));
        const int64_t got = n == 0 ? 0 : h->file->readAt(data, size_t(n), h->readPos);
        if (got < 0) {
            zip_error_set(&h->error, ZIP_ER_READ, h->file->lastErrno());
            return -1;
        }
        h->readPos += uint64_t(got);
        return got;
    }
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(h->readPos, h->end, data, len, &h->error);
        if (at < 0) return -1;
        h->readPos = uint64_t(at);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(h->readPos);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;  // the writer owns the file
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&h->error, data, len);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        zip_error_set(&h->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

time_t UnixTime(uint64_t fileTime) {
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME units
    // FILETIME counts 100-nanosecond ticks, so dividing by 10,000,000 gives seconds. Times at or
    // before 1970 give 0; kUnixEpoch + 10,000,000 gives 1.
    return fileTime > kUnixEpoch ? time_t((fileTime - kUnixEpoch) / 10000000) : 0;
}


// Each source points into deflated[i], so that vector must stay alive and unchanged until za is
// closed or discarded. Any failure returns false, leaving za for the caller to discard.
bool WriteEntries(zip_t* za, std::vector<Deflated>& deflated, const std::vector<Source>& files,
                  const std::optional<std::string>& password) {
    for (size_t i = 0; i < files.size(); ++i) {
        zip_source_t* src = zip_source_function(za, DeflatedSource, &deflated[i]);
        if (!src) return false;
        const std::string name = Cp1252ToUtf8(files[i].name);
        const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source that zip_file_add refused is not owned by the archive, so it is freed here;
            // after a successful add, za owns it.
            zip_source_free(src);
            return false;
        }
        const auto at = zip_uint64_t(index);
        if (zip_set_file_compression(za, at, ZIP_CM_DEFLATE, 9) != 0) return false;
        if (password && zip_file_set_encryption(za, at, ZIP_EM_AES_256, password->c_str()) != 0) return false;
    }
    return true;
}

}  // namespace

bool WriteArchive(const std::string& archive, const std::vector<Source>& files,
                  const std::optional<std::string>& password) {
    // The files are opened here, so that another copy's exclusive hold refuses the backup.
    std::vector<os::File> handles(files.size());
    std::vector<Deflated> deflated(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!handles[i].open(files[i].file, os::Access::Read, os::Share::DenyNone)) return false;
        uint64_t fileTime = 0;
        if (os::GetLastWriteTime(files[i].file, fileTime)) deflated[i].mtime = UnixTime(fileTime);
        zip_error_init(&deflated[i].error);
    }
    // Each worker writes only its own deflated[i], so no lock is needed.
    ParallelFor(files.size(), [&](size_t i) { deflated[i].ok = DeflateFile(handles[i].nativeHandle(), deflated[i]); });
    handles.clear();
    bool ok = std::all_of(deflated.begin(), deflated.end(), [](const Deflated& d) { return d.ok; });

    // Held from its creation until it has its final name.
    os::File twin;
    // CreateNew fails if the twin name already exists, so a leftover twin is never overwritten.
    ok = ok && twin.open(TwinName(archive), os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateNew);
    HeldArchive held;
    held.file = &twin;
    zip_error_init(&held.error);
    if (ok) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* target = zip_source_function_create(HeldArchiveSource, &held, &error);
        zip_t* za = target ? zip_open_from_source(target, ZIP_CREATE | ZIP_EXCL, &error) : nullptr;
        // A source that zip_open_from_source rejected still belongs to this code and is freed.
        if (target && !za) zip_source_free(target);
        ok = za != nullptr;
        if (ok && !WriteEntries(za, deflated, files, password)) {
            zip_discard(za);
            ok = false;
        } else if (ok && zip_close(za) != 0) {
            // A failed zip_close leaves the handle open, so it is discarded.
            zip_discard(za);
            ok = false;
        }
        zip_error_fini(&error);
    }
    for (Deflated& d : deflated) zip_error_fini(&d.error);
    zip_error_fini(&held.error);
    // An archive without entries is not written by libzip at all: that too is a failure.
    ok = ok && held.committed && !held.removed && twin.moveTo(archive, true);
    // The twin is closed to release its hold and then deleted; the move never happened, so any
    // earlier archive is untouched.
    if (!ok && twin.isOpen()) {
        const std::string name = twin.path();
        twin.close();
        os::DeleteFile(name);
    }
    return ok;
}

// For example, "DATI/ANNO.DBF" gives "ANNO.DBF", and "DATI/" gives "".
std::string BareName(const std::string& entryName) {
    const size_t cut = entryName.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? entryName : entryName.substr(cut + 1);
    if (name == "." || name == ".." || name.size() > 255) return {};
    for (unsigned char c : name)
        if (c < 32 || c == 127) return {};
    return name;
}

std::optional<std::vector<Entry>> ListArchive(const std::string& archive) {
    int err = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency when opening it.
    zip_t* za = zip_open(os::HostPath(archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return std::nullopt;
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    bool ok = count >= 0;
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        zip_stat_t st;
        // ZIP_FL_ENC_GUESS decodes names that carry no UTF-8 flag. One entry without a stat or a
        // name fails the whole listing.
        if (zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            ok = false;
            break;
        }
        Entry e;
        e.index = zip_uint64_t(i);
        e.name = Utf8ToCp1252(st.name);
        // Fields the stat does not mark valid are given as 0.
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        entries.push_back(std::move(e));
    }
    zip_discard(za);
    if (!ok) return std::nullopt;
    return entries;
}

namespace {

// Inflates one entry into fd; the entry must come out at exactly its stored size and CRC.
Failure InflateEntry(zip_t* za, const Extraction& job, const std::optional<std::string>& password,
                     std::string& buffer) {
    // With a wrong password, the open or a later read fails, so it shows up as Damaged.
    zip_file_t* zf = password ? zip_fopen_index_encrypted(za, job.index, 0, password->c_str())
                              : zip_fopen_index(za, job.index, 0);
    if (!zf) return Failure::Damaged;
    uLong crc = crc32(0, nullptr, 0);
    uint64_t written = 0;
    Failure why = Failure::None;
    for (;;) {
        const zip_int64_t got = zip_fread(zf, buffer.data(), buffer.size());
        if (got < 0) {
            why = Failure::Damaged;
            break;
        }
        if (got == 0) break;
        // Checked before writing; for example, size 1000 with 900 written and a read of 200 gives
        // 1100 > 1000, and nothing is written.
        if (written + uint64_t(got) > job.size) {  // more than it claims: refused before it fills the disk
            why = Failure::Damaged;
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(got));
        for (zip_int64_t done = 0; done < got;) {
            // Writes at an absolute offset and loops over partial writes; a return of 0 counts as
            // failure, so a stalled write cannot spin forever.
            const ssize_t put = ::pwrite(job.fd, buffer.data() + done, size_t(got - done), off_t(written + uint64_t(done)));
            if (put <= 0) {
                why = Failure::Write;
                break;
            }
            done += put;
        }
        if (why != Failure::None) break;
        written += uint64_t(got);
    }
    // An error from closing counts only when nothing failed before it, so the first reason is
    // kept.
    if (zip_fclose(zf) != 0 && why == Failure::None) why = Failure::Damaged;
    // This catches output that came out short or with a different CRC.
    if (why == Failure::None && (written != job.size || uint32_t(crc) != job.crc)) why = Failure::Damaged;
    return why;
}

}  // namespace

bool ExtractEntries(const std::string& archive, const std::vector<Extraction>& jobs,
                    const std::optional<std::string>& password, Failed* failed) {
    const std::string host = os::HostPath(archive);
    std::atomic<bool> ok{true};
    std::mutex first;
    // This stays the report when no job failed itself, for example when a worker could not open
    // the archive, which gives {Damaged, 0}.
    Failed what{Failure::Damaged, 0};
    bool named = false;
    // One archive handle per worker: a libzip archive is not shared between threads.
    std::atomic<size_t> next{0};
    auto worker = [&] {
        int err = 0;
        zip_t* za = zip_open(host.c_str(), ZIP_RDONLY, &err);
        if (!za) {
            ok = false;
            return;
        }
        std::string buffer(kChunk, '\0');
        // ok is tested before taking the next job, so workers stop after a failure, although jobs
        // already running finish.
        for (size_t i; ok && (i = next++) < jobs.size();) {
            if (const Failure why = InflateEntry(za, jobs[i], password, buffer); why != Failure::None) {
                const std::lock_guard<std::mutex> lock(first);
                // Under the lock only the first failure recorded is kept.
                if (!named) what = {why, i};
                named = true;
                ok = false;
            }
        }
        zip_discard(za);
    };
    const size_t threads = std::min<size_t>({jobs.size(), std::max(1u, std::thread::hardware_concurrency()), 8});
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    // With no jobs no worker runs and the archive is never opened, so the result is true.
    if (!jobs.empty()) worker();
    for (std::thread& t : pool) t.join();
    if (!ok && failed) *failed = what;
    return ok;
}

}  // namespace kolu::ziparch

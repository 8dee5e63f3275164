// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/transfer_service.h"

#include <openssl/rand.h>

#include <QLoggingCategory>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tarnfold/utils/cancel_flag.h"
#include "tarnfold/utils/file_utils.h"
#include "tarnfold/utils/hash_utils.h"
#include "tarnfold/utils/temp_dirs.h"
#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {

// Cuts a payload file into blocks, writes each block's encoded shards as small files in a
// temporary folder, and later turns those files back into packets. create() does the building: it
// draws the identifier, has encode_file() read the payload once for both digest and shards, and
// fills in the metadata. From then on the folder goes with the Transfer: build_shard_payload()
// reads single shards out of it and cleanup_shards() removes it. A shard is found by its file name
// alone, so writer and reader both go through shard_file_name().
Q_LOGGING_CATEGORY(lc, "tarnfold.transfer.transfer_service", QtInfoMsg)

[[noreturn]] void throw_io(const char* what, const std::filesystem::path& path, int error)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes the shard files of one folder; on POSIX through one directory handle,
// which saves a path walk per file (a 50 MiB transfer has 65,556 of them).
class ShardWriter {
public:
    // The folder must exist already; encode_file() creates it just before. When the open fails the
    // constructor throws, so the destructor does not run, and there is no handle to close.
    explicit ShardWriter(const std::filesystem::path& dir) : dir_(dir)
    {
#ifndef _WIN32
        dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) throw_io("open", dir, errno);
#endif
    }
    ~ShardWriter()
    {
#ifndef _WIN32
        if (dir_fd_ >= 0) ::close(dir_fd_);
#endif
    }
    // A copy would close the same directory handle a second time.
    ShardWriter(const ShardWriter&) = delete;
    ShardWriter& operator=(const ShardWriter&) = delete;

    void write(const std::string& name, const Bytes& content)
    {
#ifndef _WIN32
        // A file of that name is overwritten from the start, and 0600 leaves it readable by its
        // owner only. Empty content skips the loop below and still leaves an empty file.
        const int fd = ::openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw_io("open", dir_ / name, errno);
        std::size_t done = 0;
        // write() may take fewer bytes than asked, so the loop goes on from `done` until all are
        // written.
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0) {
                // Interrupted by a signal before any byte was taken: the same range is tried
                // again.
                if (errno == EINTR) continue;
                // Saved first, since close() may overwrite errno.
                const int error = errno;
                ::close(fd);
                throw_io("write", dir_ / name, error);
            }
            done += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only at close, so its result counts as well.
        if (::close(fd) != 0) throw_io("close", dir_ / name, errno);
#else
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        out.close();
        // A failed open, write or close leaves the stream in a failed state, so one test after
        // close() covers all three. The stream carries no error code, hence the general EIO.
        if (!out) throw_io("write", path, EIO);
#endif
    }

private:
    std::filesystem::path dir_;
#ifndef _WIN32
    int dir_fd_ = -1;
#endif
};

// The position in `shards` becomes the shard number in the file name, so the order the codec
// returns must be kept.
void write_block(ShardWriter& writer, std::int64_t block_index, const std::vector<Bytes>& shards)
{
    for (std::size_t i = 0; i < shards.size(); ++i) {
        writer.write(TransferService::shard_file_name(block_index, static_cast<int>(i)), shards[i]);
    }
}

}  // namespace

// Shared by the two checks for a changed payload: the byte count in encode_file() and the file
// stamps in create().
void throw_file_changed(const std::filesystem::path& path)
{
    throw TransferError("El archivo cambió mientras se generaba la transferencia: " + path_to_utf8(path.filename()));
}

// The codec is built for max_parity, while primary_parity only reaches the metadata and the frame
// schedule. One factor of the block size is widened before multiplying, so the product is computed
// in 64 bits.
TransferService::TransferService(int data_shards, int primary_parity, int max_parity, int shard_size)
    : data_shards_(data_shards),
      primary_parity_(primary_parity),
      max_parity_(max_parity),
      shard_size_(shard_size),
      block_data_size_(static_cast<std::int64_t>(data_shards) * shard_size),
      codec_(data_shards, max_parity, shard_size)
{
}

std::string TransferService::sha256_file(const std::filesystem::path& path, std::size_t block_size)
{
    // The qualification is needed: inside the class the plain name would find this method and call
    // it again.
    return tarnfold::sha256_file(path, block_size);
}

std::string TransferService::shard_file_name(std::int64_t block_index, int shard_index)
{
    char name[64];
    // The widths are minimums, so a larger number is not cut: block 1234567, shard 3 gives
    // "1234567_03.shard".
    std::snprintf(name, sizeof name, "%06lld_%02d.shard", static_cast<long long>(block_index), shard_index);
    return name;
}

Transfer TransferService::create(const PreparedPayload& payload, const BuildProgress& on_progress,
                                 const DiscardFolder& discard) const
{
    try {
        validate_readable_file(payload.path);
    } catch (const FileAccessError& e) {
        // An unreadable payload is reported as the TransferError callers show to the user.
        throw TransferError(e.what());
    }
    // Taken once, before reading. The block count and the progress total rest on it, and
    // encode_file() refuses the file if it reads a different number of bytes.
    const auto file_size = static_cast<std::int64_t>(std::filesystem::file_size(payload.path));
    const auto encoded = [&](std::uint64_t done) {
        if (on_progress) on_progress(done, static_cast<std::uint64_t>(file_size));
    };

    const std::string original_name = payload.announced_name();
    const std::int64_t original_size = payload.original_size ? *payload.original_size : file_size;

    // Rounds up: with blocks of 100 bytes, 250 bytes give (250 + 99) / 100 = 3 and 200 bytes give
    // 2. An empty file still has one block, matching the one encode_file() writes for it.
    const std::int64_t total_blocks =
        file_size == 0 ? 1 : (file_size + block_data_size_ - 1) / block_data_size_;

    Bytes id(4);
    // RAND_bytes returns 1 on success only; any other result must not leave a predictable
    // identifier in use.
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
        throw std::runtime_error("No se pudo obtener un identificador aleatorio");
    const std::string short_id = to_hex_upper(id.data(), id.size());

    // No transfer leaves this call on failure: the folder goes to `discard`, or with this.
    TempFolder shard_folder("tarnfold_shards_");
    const std::filesystem::path& shard_dir = shard_folder.path();
    Transfer transfer;
    std::string transfer_hash;
    try {
        // The digest comes from the same reading that makes the shards, so
        // it describes exactly the bytes the codes carry; the stamps tell
        // whether those were one version of the file.
        const std::optional<FileStamp> before = file_stamp(payload.path);
        transfer_hash = encode_file(payload.path, file_size, shard_dir, encoded);
        // Catches a rewrite that kept the size, which the byte count cannot see. A stamp that
        // could not be taken counts as a change.
        if (!before || file_stamp(payload.path) != before) throw_file_changed(payload.path);
    } catch (...) {
        if (discard) {
            // Released only after `discard` returns: if it throws, the TempFolder still owns the
            // folder. Cancellation comes through here too and is rethrown unchanged.
            discard(shard_dir);
            shard_folder.release();
        }
        throw;
    }
    // Without an announced digest, the original is taken to be the payload itself.
    const std::string original_hash = payload.announced_sha256().value_or(transfer_hash);

    // Counted, not built, so memory stays flat however large the file.
    const std::int64_t grid_frames = FrameScheduler::grid_frame_count(
        total_blocks, data_shards_, primary_parity_, max_parity_, QR_PER_FRAME);

    TransferMetadata metadata;
    metadata.transfer_id_bytes = id;
    metadata.original_filename = original_name;
    metadata.original_size = static_cast<std::uint64_t>(original_size);
    metadata.original_sha256 = original_hash;
    metadata.transfer_filename = payload.filename;
    metadata.transfer_size = static_cast<std::uint64_t>(file_size);
    metadata.transfer_sha256 = transfer_hash;
    metadata.compression = payload.compression;
    metadata.auto_extract = payload.auto_extract;
    metadata.total_blocks = total_blocks;
    metadata.data_shards = data_shards_;
    // parity_shards carries the primary parity only; the full parity goes separately in
    // max_parity.
    metadata.parity_shards = primary_parity_;
    metadata.max_parity = max_parity_;
    metadata.shard_size = shard_size_;

    transfer.transfer_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    transfer.short_id = short_id;
    transfer.file_path = payload.path;
    // Counts data shards only, and a short last block as a full one.
    transfer.total_chunks = total_blocks * data_shards_;
    transfer.total_frames = grid_frames;
    transfer.is_temporary = payload.is_temporary;
    transfer.metadata = std::move(metadata);
    transfer.shard_dir = shard_dir;
    transfer.files_size = payload.files_size;
    const std::int64_t shown_original = transfer.shown_original_size();
    // The share saved: 400 bytes shown and 100 sent give 1 - 100 / 400 = 0.75. It is 0 when
    // nothing was saved, and the first test also keeps a zero size out of the division.
    transfer.reduction_ratio =
        shown_original > 0 && file_size < shown_original
            ? 1.0 - static_cast<double>(file_size) / static_cast<double>(shown_original)
            : 0.0;
    transfer.preview_path = payload.resolved_preview_path();
    // Done once the transfer is filled in: an exception before this point still deletes the
    // folder, and after it cleanup_shards() has to.
    shard_folder.release();

    qCInfo(lc).noquote() << QStringLiteral("Transferencia v2 %1 lista: %2 (%3 bytes, %4 bloques, %5 frames)")
                                .arg(QString::fromStdString(short_id), qstr(payload.filename))
                                .arg(file_size)
                                .arg(total_blocks)
                                .arg(transfer.total_frames);
    return transfer;
}

std::string TransferService::encode_file(const std::filesystem::path& path, std::int64_t file_size,
                                         const std::filesystem::path& shard_dir,
                                         const std::function<void(std::uint64_t done)>& on_read) const
{
    std::filesystem::create_directories(shard_dir);
    ShardWriter writer(shard_dir);
    Sha256 digest;
    // `encoded`, `block` and `pieces` live outside the loop so their memory is reused from block
    // to block.
    std::vector<Bytes> encoded;
    // An empty file is read too: one that only claims to be empty (as /proc
    // files do) is caught by the count of what was read.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_io("open", path, errno ? errno : EIO);
    Bytes block(static_cast<std::size_t>(block_data_size_));
    std::vector<Bytes> pieces;
    std::int64_t total_read = 0;
    for (std::int64_t b = 0;; ++b) {
        // Every block, not every report: a block is 36 files, a report thousands.
        cancellation_point();
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        // Reaching the end of the file sets the fail and eof bits but not the bad bit, so a short
        // last block passes here.
        if (in.bad()) throw_io("read", path, EIO);
        const auto got = static_cast<std::size_t>(in.gcount());
        // Ends a file that is an exact multiple of the block size: 200 bytes in blocks of 100 fill
        // two blocks, and the third read gets nothing. Only block 0 may be empty.
        if (got == 0 && b > 0) break;
        // Only the `got` bytes are hashed; past them the buffer still holds the previous block.
        digest.update(block.data(), got);
        total_read += static_cast<std::int64_t>(got);

        // Rounds up: 45 bytes in shards of 10 give (45 + 9) / 10 = 5 pieces, the last 5 bytes
        // long. An empty file gives one empty piece.
        const std::size_t count = got == 0 ? 1 : (got + shard_size_ - 1) / shard_size_;
        pieces.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t begin = i * static_cast<std::size_t>(shard_size_);
            const std::size_t end = std::min(got, begin + static_cast<std::size_t>(shard_size_));
            pieces[i].assign(block.begin() + static_cast<std::ptrdiff_t>(begin),
                             block.begin() + static_cast<std::ptrdiff_t>(end));
        }
        codec_.encode_into(pieces, encoded);
        write_block(writer, b, encoded);
        // Reported after the block's files are written, so an exception from the callback stops
        // the build between blocks.
        if (on_read) on_read(static_cast<std::uint64_t>(total_read));
        if (got < block.size()) break;
    }
    // The loop reads to the real end of the file, so both a grown and a shortened file show up
    // here.
    if (total_read != file_size) throw_file_changed(path);
    return digest.hex();
}

int TransferService::last_block_useful_shards(std::int64_t file_size, std::int64_t total_blocks) const
{
    return FrameScheduler::last_block_useful_shards(file_size, total_blocks, data_shards_, shard_size_);
}

std::shared_ptr<const FrameScheduler> TransferService::scheduler_for(const Transfer& transfer,
                                                                     std::optional<int> qr_per_frame) const
{
    // The shard layout is this service's own and only the block count and size come from
    // `transfer`, so the transfer must have been built with the same layout.
    return std::make_shared<const FrameScheduler>(
        transfer.metadata.total_blocks, data_shards_, primary_parity_, max_parity_, qr_per_frame.value_or(QR_PER_FRAME),
        last_block_useful_shards(transfer.file_size(), transfer.metadata.total_blocks));
}

Bytes TransferService::build_start_payload(const Transfer& transfer) const
{
    return encoder_.encode_start(transfer.metadata);
}

Bytes TransferService::build_end_primary_payload(const Transfer& transfer) const
{
    return encoder_.encode_end_primary(transfer.metadata);
}

Bytes TransferService::build_end_payload(const Transfer& transfer) const
{
    return encoder_.encode_end(transfer.metadata);
}

Bytes TransferService::read_shard_bytes(const Transfer& transfer, std::int64_t block_index, int shard_index) const
{
    const auto path = transfer.shard_dir / shard_file_name(block_index, shard_index);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // Tells a shard that is not there, reported as a TransferError naming block:shard, from
        // one that exists but cannot be opened, an I/O error.
        if (!std::filesystem::is_regular_file(path, ec)) {
            throw TransferError("No existe el shard " + std::to_string(block_index) + ":" +
                                std::to_string(shard_index));
        }
        throw_io("open", path, errno ? errno : EIO);
    }
    Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw_io("read", path, EIO);
    return content;
}

ChunkPayload TransferService::build_shard_payload(const Transfer& transfer, std::int64_t block_index,
                                                  int shard_index) const
{
    const Bytes shard = read_shard_bytes(transfer, block_index, shard_index);
    // Data shards come first in a block: with 10 of them, index 9 is data and index 10 the first
    // parity shard.
    return ChunkPayload{shard_index, encoder_.encode_shard(transfer.metadata.transfer_id_bytes, block_index,
                                                           shard_index, shard, shard_index >= data_shards_)};
}

void TransferService::cleanup_shards(const Transfer* transfer) noexcept
{
    // An empty path means no folder was ever assigned, so there is nothing to remove.
    if (!transfer || transfer->shard_dir.empty()) return;
    remove_tree_quietly(transfer->shard_dir);
}

}  // namespace tarnfold

// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/transfer/receiver.h"

#include <zip.h>

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <variant>

#include "tarnfold/transfer/frame_scheduler.h"
#include "tarnfold/transfer/protocol_v2_encoder.h"
#include "tarnfold/transfer/protocol_v2_reader.h"
#include "tarnfold/utils/display_name.h"
#include "tarnfold/utils/hash_utils.h"
#include "tarnfold/utils/text.h"
#include "tarnfold/utils/zip_archive.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// Rebuilds one sent file from packets that may arrive in any order, repeated or before their
// START. push parses a packet and hands it to on_start, on_shard or on_end. Shards that come
// before the START wait on disk and are replayed once it is known. accept_shard gathers a block's
// shards until there are DATA_SHARDS of them, and decode_block then writes the block at its place
// in the part file. The first contradiction is kept in failure_, after which push ignores further
// packets. When the transfer is complete, finish checks sizes and digests, extracts the ZIP if
// asked, and hands over the file that the destructor must then leave alone.
Q_LOGGING_CATEGORY(lc, "tarnfold.transfer.receiver", QtInfoMsg)

constexpr std::uint64_t BLOCK_BYTES = static_cast<std::uint64_t>(DATA_SHARDS) * SHARD_SIZE;
constexpr std::size_t ZIP_READ_SIZE = 65536;

// Must follow the failing call directly, since it reads errno. Streams need not set errno, so
// callers zero it first and a zero here becomes EIO instead of a stale, unrelated error.
[[noreturn]] void throw_io(const char* what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(errno ? errno : EIO, std::generic_category()));
}

// Names come from the sender: shown as the application draws them, so that
// escape sequences cannot steer the terminal a log goes to.
QString shown(const std::string& name)
{
    return display_name(qstr(name));
}

// An empty function means the work cannot be interrupted. The exception unwinds through the
// caller, so whatever must be cleaned up has to be held by an owner or a catch block.
void check_stop(const std::function<bool()>& stop)
{
    if (stop && stop()) throw ReceiveInterrupted("recepción interrumpida");
}

// Computed on the first call and kept, because block_state asks for it once for each padding
// shard.
std::uint32_t zero_shard_crc()
{
    static const std::uint32_t crc = crc32_ieee(Bytes(SHARD_SIZE, 0));
    return crc;
}

// Transfer identifiers are always 4 bytes once a packet has been read.
std::uint32_t id_key(const Bytes& id)
{
    // Big-endian, so the bytes 01 02 03 04 give the key 0x01020304. With four bytes the key is
    // unique to its identifier, and comparing keys is as good as comparing the bytes.
    return static_cast<std::uint32_t>(id[0]) << 24 | static_cast<std::uint32_t>(id[1]) << 16 |
           static_cast<std::uint32_t>(id[2]) << 8 | id[3];
}

// Block 12, shard 3 gives "12:3", the form used in the messages about inconsistent shards.
std::string shard_name(std::int64_t block, int shard)
{
    return std::to_string(block) + ":" + std::to_string(shard);
}

// A file read and written at offsets, created on first use.
class OffsetFile {
public:
    explicit OffsetFile(fs::path path) : path_(std::move(path)) {}

    const fs::path& path() const { return path_; }

    // Offsets may come in any order, also past the current end of the file. The seek before each
    // transfer is required as well as useful: an fstream may not switch between reading and
    // writing without one.
    void write(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
    {
        open();
        errno = 0;
        stream_.seekp(static_cast<std::streamoff>(offset));
        stream_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!stream_) throw_io("write", path_);
    }

    // Reads exactly size bytes. Reaching the end of the file early sets the stream's fail state
    // and so throws, which means callers may read only ranges that were written before.
    void read(std::uint64_t offset, std::uint8_t* data, std::size_t size)
    {
        open();
        errno = 0;
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
        if (!stream_) throw_io("read", path_);
    }

    // Closes and makes sure the file exists, even when nothing was written.
    void flush_to_disk()
    {
        // Opening here is what gives an empty transfer its file, as decode_block writes no bytes
        // for it.
        open();
        stream_.close();
        if (stream_.fail()) throw_io("close", path_);
    }

    // Closes first, because some platforms refuse to delete an open file. Errors are dropped: the
    // file may not have been created yet, and the destructor relies on this not throwing.
    void remove() noexcept
    {
        stream_.close();
        std::error_code ec;
        fs::remove(path_, ec);
    }

private:
    void open()
    {
        // Opening truncates, which discards leftovers of an earlier run in the same directory.
        // This test keeps that to the first use; after a close, another read or write would start
        // again from an empty file.
        if (stream_.is_open()) return;
        errno = 0;
        stream_.open(path_, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
        if (!stream_) throw_io("open", path_);
    }

    fs::path path_;
    std::fstream stream_;
};

// Verifies that the archive holds exactly `name` with the announced size and
// digest, copying it to `target` when one is given.
void check_zip(const fs::path& archive, const TransferMetadata& m, const fs::path* target,
               const std::function<bool()>& stop)
{
    // With a null target the entry is still read to its end, so that size and digest are checked
    // even when the ZIP is delivered as it is.
    zip_error_t error;
    zip_error_init(&error);
    zip_t* zip = open_zip_file(archive, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!zip) throw ReceiveError("el ZIP recibido no se puede abrir");
    // zip_discard closes the archive without writing anything back. The entry's owner is declared
    // later and therefore destroyed first, so the entry is closed while its archive is still open.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> owned(zip, zip_discard);
    if (zip_get_num_entries(zip, 0) != 1) throw ReceiveError("el ZIP debe contener exactamente un archivo");
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The name is compared only after the valid bit shows that libzip filled it in.
    if (zip_stat_index(zip, 0, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        m.original_filename != stat.name) {
        throw ReceiveError("el ZIP no contiene el archivo anunciado");
    }
    zip_file_t* entry = zip_fopen_index(zip, 0, 0);
    if (!entry) throw ReceiveError("error al leer el ZIP");
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> owned_entry(entry, zip_fclose);

    std::ofstream out;
    if (target) {
        out.open(*target, std::ios::binary | std::ios::trunc);
        if (!out) throw_io("open", *target);
    }
    Sha256 digest;
    std::vector<char> buffer(ZIP_READ_SIZE);
    std::uint64_t total = 0;
    while (true) {
        check_stop(stop);
        const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
        if (got < 0) throw ReceiveError("error al leer el ZIP");
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // Stops an archive that inflates beyond what was announced.
        if (total > m.original_size) throw ReceiveError("el tamaño del archivo extraído no coincide con el anunciado");
        digest.update(buffer.data(), static_cast<std::size_t>(got));
        if (target && !out.write(buffer.data(), got)) throw_io("write", *target);
    }
    if (target) {
        // Closing flushes the last buffered bytes, so a full disk may show up only here. Without
        // this check a cut-off copy could pass, because the digest is taken from the buffer and
        // not from the written file.
        out.close();
        if (!out) throw_io("close", *target);
    }
    // The check inside the loop catches an entry that is too long; this one catches an entry that
    // ends early.
    if (total != m.original_size) throw ReceiveError("el tamaño del archivo extraído no coincide con el anunciado");
    if (digest.hex() != m.original_sha256) {
        throw ReceiveError("el SHA-256 del archivo extraído no coincide con el anunciado");
    }
}

}  // namespace

// Shards waiting for their block, in fixed slots of a spool file whose freed
// slots are reused; the CRC-32 of every shard of each rebuilt block, at the
// block's place; and the rebuilt file itself.
struct Receiver::Storage {
    // Only sets the paths. Each file is created by its first read or write, so a receiver that
    // gets no packets leaves the directory untouched.
    explicit Storage(const fs::path& dir)
        : spool(dir / "shards.spool"), checksums(dir / "shards.crc"), part(dir / "transfer.part")
    {
    }

    // Takes the most recently freed slot, or else extends the spool. With slots 0 and 1 in use,
    // the next shard gets 2; if 0 is released first, it gets 0 and the spool does not grow. The
    // shard must be SHARD_SIZE bytes, because get reads back a full slot.
    std::uint32_t put(const Bytes& shard)
    {
        std::uint32_t slot = next_slot;
        if (!free_slots.empty()) {
            slot = free_slots.back();
            free_slots.pop_back();
        } else {
            ++next_slot;
        }
        spool.write(static_cast<std::uint64_t>(slot) * SHARD_SIZE, shard.data(), shard.size());
        return slot;
    }

    void get(std::uint32_t slot, std::uint8_t* out) { spool.read(static_cast<std::uint64_t>(slot) * SHARD_SIZE, out, SHARD_SIZE); }

    // The bytes stay in the spool until the slot is reused, so a caller must read them first and
    // must release a slot once: a double release would give two shards the same place.
    void release(std::uint32_t slot) { free_slots.push_back(slot); }

    // Stored least significant byte first, whatever the machine: 0x11223344 becomes 44 33 22 11.
    // Records have a fixed size, so a block's place follows from its number and blocks may be
    // rebuilt in any order.
    void put_checksums(std::uint32_t block, const std::array<std::uint32_t, BLOCK_SHARDS>& crcs)
    {
        std::array<std::uint8_t, 4 * BLOCK_SHARDS> bytes;
        for (std::size_t s = 0; s < crcs.size(); ++s) {
            for (std::size_t i = 0; i < 4; ++i) bytes[4 * s + i] = static_cast<std::uint8_t>(crcs[s] >> (8 * i));
        }
        checksums.write(static_cast<std::uint64_t>(block) * bytes.size(), bytes.data(), bytes.size());
    }

    // Valid only for a block that put_checksums has stored. Shard s of block b lies at (b *
    // BLOCK_SHARDS + s) * 4, the same place put_checksums gives it.
    std::uint32_t checksum(std::uint32_t block, int shard)
    {
        std::array<std::uint8_t, 4> bytes;
        checksums.read((static_cast<std::uint64_t>(block) * BLOCK_SHARDS + static_cast<std::uint64_t>(shard)) * 4,
                       bytes.data(), bytes.size());
        return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
               std::uint32_t{bytes[3]} << 24;
    }

    OffsetFile spool;
    OffsetFile checksums;
    OffsetFile part;
    std::uint32_t next_slot = 0;
    std::vector<std::uint32_t> free_slots;
};

// Storage is built from the member, as the parameter has been moved from by then; work_dir_ must
// therefore stay declared before storage_ in the class.
Receiver::Receiver(fs::path work_dir)
    : work_dir_(std::move(work_dir)), storage_(std::make_unique<Storage>(work_dir_))
{
}

Receiver::~Receiver()
{
    storage_->spool.remove();
    storage_->checksums.remove();
    // finish sets result_ to the file it hands over. When that is the part file it belongs to the
    // caller and must survive; in other cases the part is a leftover, and removing it twice does
    // no harm.
    if (storage_->part.path() != result_) storage_->part.remove();
}

std::string Receiver::short_id() const
{
    return to_hex_upper(metadata_.transfer_id_bytes.data(), metadata_.transfer_id_bytes.size());
}

const std::string& Receiver::failure() const
{
    // Static, so that the returned reference stays valid when there is no failure.
    static const std::string none;
    return failure_ ? *failure_ : none;
}

PacketOutcome Receiver::push(const std::uint8_t* data, std::size_t size)
{
    ++counts_.packets;
    // A failure is final: once set, packets are counted but not even parsed, and the first message
    // is the one that stays.
    if (failure_) return PacketOutcome::Ignored;
    Packet packet;
    try {
        // Only a malformed packet is caught here. Disk errors raised while a valid packet is
        // handled below pass through to the caller.
        packet = read_packet(data, size);
    } catch (const std::invalid_argument& error) {
        ++counts_.invalid;
        ++counts_.invalid_reasons[error.what()];
        return PacketOutcome::Invalid;
    }
    return std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, StartPacket>) {
                return on_start(p.metadata);
            } else if constexpr (std::is_same_v<T, ShardPacket>) {
                return on_shard(p.transfer_id, p.block_index, p.shard_index, p.crc, p.data);
            } else {
                return on_end(p.transfer_id, p.transfer_sha256, p.total_blocks);
            }
        },
        packet);
}

PacketOutcome Receiver::on_start(const TransferMetadata& start)
{
    if (has_start_) {
        if (start.transfer_id_bytes != metadata_.transfer_id_bytes) {
            ++counts_.foreign;
            return PacketOutcome::Foreign;
        }
        // The same START comes round again with each playback cycle. One that has the known
        // identifier but any other difference would make the shards gathered so far meaningless,
        // so the transfer fails.
        if (start != metadata_) return fail("START distinto para la misma transferencia");
        ++counts_.repeated;
        return PacketOutcome::Repeated;
    }
    has_start_ = true;
    metadata_ = start;
    // A START may announce up to 2^32 - 1 blocks, some 120 TB: what cannot
    // be written here is refused now rather than after hours of reading.
    const std::uint64_t unpacked =
        metadata_.compression == COMPRESSION_ZIP && metadata_.auto_extract ? metadata_.original_size : 0;
    // The part file and the extracted copy exist side by side until finish has checked the copy,
    // so both must fit: 1,000 bytes sent and 3,000 unpacked need 4,000. The inner minimum caps the
    // sum at UINT64_MAX instead of letting it wrap to a small number.
    const std::uint64_t needed = metadata_.transfer_size + std::min(unpacked, UINT64_MAX - metadata_.transfer_size);
    std::error_code space_error;
    const fs::space_info space = fs::space(work_dir_, space_error);
    // Past 2^53 - 1 bytes no storage has the room, whether its room is known
    // or not; the phone's receiver draws the same line.
    constexpr std::uint64_t MOST_ANNOUNCED_BYTES = (std::uint64_t{1} << 53) - 1;
    // If the free space cannot be read, the transfer goes ahead unless it is over the fixed limit.
    if (needed > MOST_ANNOUNCED_BYTES || (!space_error && needed > space.available)) {
        too_large_ = true;
        return fail("el archivo anunciado (" + std::to_string(needed) + " bytes) no cabe en el disco");
    }
    const int last_useful = FrameScheduler::last_block_useful_shards(static_cast<std::int64_t>(metadata_.transfer_size),
                                                                metadata_.total_blocks);
    // Counts the shards still to be received, not blocks. Each block needs DATA_SHARDS of them,
    // data or parity alike, except that the last one already has its zero shards: with 3 blocks
    // and 5 useful shards in the last, 2 * DATA_SHARDS + 5.
    shards_missing_ = (metadata_.total_blocks - 1) * DATA_SHARDS + last_useful;
    // At most one bit for every 28,800 bytes the disk has room for.
    rebuilt_.assign(static_cast<std::size_t>(metadata_.total_blocks), false);
    qCInfo(lc).noquote() << QStringLiteral("Recibiendo transferencia %1: %2 (%3 bytes, %4 bloques)")
                                .arg(QString::fromStdString(short_id()), shown(metadata_.transfer_filename))
                                .arg(metadata_.transfer_size)
                                .arg(metadata_.total_blocks);
    // An empty file is known from its START alone.
    if (metadata_.transfer_size == 0) decode_block(0, block_state(0));
    // Must come after metadata_, shards_missing_ and rebuilt_ are set, since the replayed packets
    // use them just as later ones do.
    replay_early();
    return failure_ ? PacketOutcome::Conflict : PacketOutcome::Start;
}

void Receiver::replay_early()
{
    // Swapped out so that early_ is empty from here on, whichever way this method returns.
    std::map<std::uint32_t, EarlyTransfer> early;
    early.swap(early_);
    const Bytes& id = metadata_.transfer_id_bytes;
    for (auto& [key, transfer] : early) {
        if (key != id_key(id)) {
            // These packets could not be called foreign on arrival, as no START was there to
            // compare with. Their spool slots are freed for shards of this transfer.
            counts_.foreign += transfer.packets;
            for (const auto& [place, shard] : transfer.shards) storage_->release(shard.slot);
            continue;
        }
        // The contradiction was noted while it was still unknown whether this transfer mattered;
        // now that the START has chosen it, it counts.
        if (transfer.conflict) {
            fail(*transfer.conflict);
            return;
        }
        // Checked before the shards, so that a wrong END stops the transfer before any of them is
        // decoded.
        if (transfer.end && on_end(id, transfer.end->first, transfer.end->second) == PacketOutcome::Conflict) return;
        for (const auto& [place, shard] : transfer.shards) {
            const auto [block, index] = place;
            if (block >= metadata_.total_blocks) {
                ++counts_.invalid;
                ++counts_.invalid_reasons["bloque fuera de rango"];
                storage_->release(shard.slot);
                continue;
            }
            // The bytes already lie in the spool, so just the slot is passed on, and accept_shard
            // becomes responsible for it.
            if (accept_shard(block, index, shard.crc, nullptr, shard.slot) == PacketOutcome::Conflict) return;
        }
    }
}

PacketOutcome Receiver::on_shard(const Bytes& transfer_id, std::uint32_t block, int shard, std::uint32_t crc,
                                 const Bytes& bytes)
{
    if (!has_start_) return hold_early_shard(transfer_id, block, shard, crc, bytes);
    if (transfer_id != metadata_.transfer_id_bytes) {
        ++counts_.foreign;
        return PacketOutcome::Foreign;
    }
    if (block >= metadata_.total_blocks) {
        ++counts_.invalid;
        ++counts_.invalid_reasons["bloque fuera de rango"];
        return PacketOutcome::Invalid;
    }
    return accept_shard(block, shard, crc, &bytes, NO_SLOT);
}

PacketOutcome Receiver::hold_early_shard(const Bytes& transfer_id, std::uint32_t block, int shard,
                                         std::uint32_t crc, const Bytes& bytes)
{
    // Transfers are kept apart by identifier, because the START to come may belong to any of them.
    EarlyTransfer& transfer = early_[id_key(transfer_id)];
    ++transfer.packets;
    const auto [it, added] = transfer.shards.try_emplace({block, shard});
    if (!added) {
        // Only noted and not failed: if the START turns out to name another transfer, this
        // contradiction is of no concern.
        if (it->second.crc != crc && !transfer.conflict) transfer.conflict = "shard inconsistente " + shard_name(block, shard);
        ++counts_.repeated;
        return PacketOutcome::Repeated;
    }
    it->second.crc = crc;
    // Written only for a new place, so a repeated shard takes no slot.
    it->second.slot = storage_->put(bytes);
    return PacketOutcome::Early;
}

PacketOutcome Receiver::on_end(const Bytes& transfer_id, const std::string& sha256, std::int64_t total_blocks)
{
    if (!has_start_) {
        EarlyTransfer& transfer = early_[id_key(transfer_id)];
        ++transfer.packets;
        // The first END or END_PRIMARY is kept and later ones are compared with it, as there is no
        // START yet to judge them by.
        if (!transfer.end) {
            transfer.end.emplace(sha256, total_blocks);
        } else if (*transfer.end != std::make_pair(sha256, total_blocks) && !transfer.conflict) {
            transfer.conflict = "END no concuerda con START";
        }
        return PacketOutcome::Early;
    }
    if (transfer_id != metadata_.transfer_id_bytes) {
        ++counts_.foreign;
        return PacketOutcome::Foreign;
    }
    // Serves END and END_PRIMARY alike. It only confirms what the START said; blocks may still be
    // missing, and completion does not depend on having seen an END.
    if (sha256 != metadata_.transfer_sha256 || total_blocks != metadata_.total_blocks) {
        return fail("END no concuerda con START");
    }
    return PacketOutcome::End;
}

int Receiver::zero_shards_of(std::int64_t block) const
{
    // Padding can exist in the last block alone, as the earlier ones are full. If 5 of its data
    // shards hold file bytes, the result is DATA_SHARDS - 5.
    if (block != metadata_.total_blocks - 1) return 0;
    return DATA_SHARDS - FrameScheduler::last_block_useful_shards(static_cast<std::int64_t>(metadata_.transfer_size),
                                                             metadata_.total_blocks);
}

// Creates the state on first use. The reference is good until decode_block erases the block.
Receiver::BlockState& Receiver::block_state(std::uint32_t block)
{
    const auto [it, added] = blocks_.try_emplace(block);
    BlockState& state = it->second;
    if (added) {
        state.slot.fill(NO_SLOT);
        // Data shards past the end of the file are zero and never shown.
        for (int s = DATA_SHARDS - zero_shards_of(block); s < DATA_SHARDS; ++s) {
            // With 5 useful shards, bits 5 to DATA_SHARDS - 1 start out set, so five received
            // shards complete the block. Their slots stay NO_SLOT, which decode_block reads as
            // zeros. Should the sender show such a shard after all, it is a repeat if it is zero
            // and a conflict if not.
            state.present |= std::uint64_t{1} << s;
            state.crc[static_cast<std::size_t>(s)] = zero_shard_crc();
            ++state.count;
        }
    }
    return state;
}

// The shard comes either as bytes, with NO_SLOT, or as a spool slot, with null bytes. A given slot
// is stored in the block's state or released on every path, so the caller must not touch it again.
PacketOutcome Receiver::accept_shard(std::uint32_t block, int shard, std::uint32_t crc, const Bytes* bytes,
                                     std::uint32_t slot)
{
    // A rebuilt block has no state in memory any more, so its CRCs come from disk. They cover
    // shards that were never received too, which lets a late parity shard be checked against the
    // rebuilt data.
    if (rebuilt(block)) {
        if (slot != NO_SLOT) storage_->release(slot);
        if (storage_->checksum(block, shard) != crc) return fail("shard inconsistente " + shard_name(block, shard));
        ++counts_.repeated;
        return PacketOutcome::Repeated;
    }
    BlockState& state = block_state(block);
    const std::uint64_t bit = std::uint64_t{1} << shard;
    const auto index = static_cast<std::size_t>(shard);
    if (state.present & bit) {
        if (slot != NO_SLOT) storage_->release(slot);
        if (state.crc[index] != crc) return fail("shard inconsistente " + shard_name(block, shard));
        ++counts_.repeated;
        return PacketOutcome::Repeated;
    }
    state.slot[index] = bytes ? storage_->put(*bytes) : slot;
    state.crc[index] = crc;
    state.present |= bit;
    ++state.count;
    --shards_missing_;
    ++counts_.new_shards;
    // decode_block erases state when it succeeds, so nothing after this line may use that
    // reference. It can also fail, which is why the outcome is taken from failure_.
    if (state.count == DATA_SHARDS) decode_block(block, state);
    return failure_ ? PacketOutcome::Conflict : PacketOutcome::NewShard;
}

// Expects exactly DATA_SHARDS shards present, counting the implied zero ones. On success the block
// moves from blocks_ to the part file; on failure it stays unmarked and failure_ is set.
void Receiver::decode_block(std::uint32_t block, BlockState& state)
{
    std::vector<std::optional<Bytes>> shards(BLOCK_SHARDS);
    for (std::size_t s = 0; s < shards.size(); ++s) {
        if (!(state.present & (std::uint64_t{1} << s))) continue;
        Bytes& shard = shards[s].emplace(SHARD_SIZE, 0);
        // A present shard without a slot is padding and keeps the zeros it was created with. A
        // slot can be released at once because its bytes are now in memory.
        if (state.slot[s] != NO_SLOT) {
            storage_->get(state.slot[s], shard.data());
            storage_->release(state.slot[s]);
            state.slot[s] = NO_SLOT;
        }
    }
    const ErasureCodingService& codec = codec_;
    const std::vector<Bytes> data = codec.decode(shards);

    // Every shard of the block is known from here on; later copies must
    // agree with the rebuilt ones.
    const std::vector<Bytes> all = codec.encode(data);
    for (std::size_t s = 0; s < all.size(); ++s) state.crc[s] = crc32_ieee(all[s]);

    // BLOCK_BYTES is 64 bits wide, so the product does not overflow for a 32-bit block number.
    const std::uint64_t offset = block * BLOCK_BYTES;
    // The file bytes in this block: for a file of BLOCK_BYTES + 1000 bytes, block 0 has
    // BLOCK_BYTES and block 1 has 1000. The inner minimum keeps the subtraction from going below
    // zero. An empty file gives 0, so nothing is written.
    const std::uint64_t used = std::min(BLOCK_BYTES, metadata_.transfer_size - std::min(offset, metadata_.transfer_size));
    for (std::size_t s = 0; s < data.size(); ++s) {
        const std::uint64_t begin = s * SHARD_SIZE;
        if (begin >= used) {
            // A parity shard can bring in padding that was never received, so its zeros are
            // checked after decoding. Anything else means the shards do not fit the announced
            // size.
            if (std::any_of(data[s].begin(), data[s].end(), [](std::uint8_t b) { return b != 0; })) {
                fail("bytes no nulos tras el final del archivo en el bloque " + std::to_string(block));
                return;
            }
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(SHARD_SIZE, used - begin));
        // The shard that holds the file's last byte is split here: its first n bytes are written
        // and the rest must be zero.
        if (std::any_of(data[s].begin() + static_cast<std::ptrdiff_t>(n), data[s].end(),
                        [](std::uint8_t b) { return b != 0; })) {
            fail("bytes no nulos tras el final del archivo en el bloque " + std::to_string(block));
            return;
        }
        storage_->part.write(offset + begin, data[s].data(), n);
    }
    // Must be on disk before the block is marked as rebuilt, because accept_shard reads the
    // checksums of marked blocks.
    storage_->put_checksums(block, state.crc);
    rebuilt_[block] = true;
    blocks_.erase(block);  // `state` with it
    ++blocks_done_;
    if (complete()) {
        qCInfo(lc).noquote() << QStringLiteral("Transferencia %1 completa: %2 bloques")
                                    .arg(QString::fromStdString(short_id()))
                                    .arg(metadata_.total_blocks);
    }
}

// Returns Conflict so that handlers can pass it straight on; callers that return nothing leave the
// outcome to be read from failure_.
PacketOutcome Receiver::fail(std::string message)
{
    qCWarning(lc).noquote() << QStringLiteral("Transferencia %1 fallida: %2")
                                   .arg(QString::fromStdString(short_id()), qstr(message));
    failure_ = std::move(message);
    return PacketOutcome::Conflict;
}

std::vector<ShortBlock> Receiver::short_blocks(std::size_t limit) const
{
    std::vector<ShortBlock> result;
    for (std::int64_t b = 0; b < total_blocks() && result.size() < limit; ++b) {
        if (rebuilt(static_cast<std::uint32_t>(b))) continue;
        const auto found = blocks_.find(static_cast<std::uint32_t>(b));
        // The count of a known block already includes its zero shards, so they are subtracted by
        // hand only for a block without state. Either way the result is how many more shards, data
        // or parity, the block needs.
        result.push_back({b, DATA_SHARDS - (found == blocks_.end() ? zero_shards_of(b) : found->second.count)});
    }
    return result;
}

// Expects a complete transfer without failure and must be the last step: it deletes the checksums
// against which push compares repeated shards.
ReceivedFile Receiver::finish(const std::function<bool()>& stop)
{
    if (failure_) throw ReceiveError(*failure_);
    if (!complete()) throw std::logic_error("la transferencia no está completa");
    storage_->spool.remove();
    storage_->checksums.remove();
    // The digest is taken by opening the path anew, so buffered bytes must reach the file first.
    storage_->part.flush_to_disk();
    const fs::path& part = storage_->part.path();

    ReceivedFile file;
    file.sha256 = sha256_file(part, HASH_READ_SIZE, [&](std::uint64_t) { check_stop(stop); });
    if (file.sha256 != metadata_.transfer_sha256) {
        throw ReceiveError("el SHA-256 del archivo recibido no coincide con el anunciado");
    }
    if (metadata_.compression == COMPRESSION_ZIP) {
        const fs::path extracted = work_dir_ / "extracted.part";
        try {
            check_zip(part, metadata_, metadata_.auto_extract ? &extracted : nullptr, stop);
        } catch (...) {
            // Catches an interruption as well as a bad archive, so that no half-written copy stays
            // behind. The error code overload keeps a failed removal from replacing the original
            // exception.
            std::error_code ec;
            fs::remove(extracted, ec);
            throw;
        }
        if (metadata_.auto_extract) {
            // The ZIP goes only after the extracted copy has passed its checks.
            storage_->part.remove();
            file.path = extracted;
            file.name = metadata_.original_filename;
            file.size = metadata_.original_size;
            file.sha256 = metadata_.original_sha256;
            file.extracted = true;
        }
    } else if (metadata_.original_size != metadata_.transfer_size ||
               metadata_.original_sha256 != metadata_.transfer_sha256) {
        // Without compression the user's file is the sent one.
        throw ReceiveError("el archivo original anunciado no coincide con el enviado");
    }
    // Covers an uncompressed file as well as a ZIP that was checked but is to be delivered as a
    // ZIP.
    if (!file.extracted) {
        file.path = part;
        file.name = metadata_.transfer_filename;
        file.size = metadata_.transfer_size;
    }
    // Set last, so that after any earlier exception the destructor still removes the part file.
    result_ = file.path;
    qCInfo(lc).noquote() << QStringLiteral("Archivo recibido verificado: %1 (%2 bytes)")
                                .arg(shown(file.name))
                                .arg(file.size);
    return file;
}

}  // namespace tarnfold

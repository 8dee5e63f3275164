// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tarnfold/utils/hash_utils.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <QLoggingCategory>

#include "tarnfold/utils/text.h"

namespace tarnfold {

namespace {
Q_LOGGING_CATEGORY(lc, "tarnfold.utils.hash_utils", QtInfoMsg)
}

std::string to_hex_upper(const std::uint8_t* data, std::size_t size)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // High four bits first: 0x3C becomes '3' and then 'C'.
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return out;
}

struct Sha256::State {
    // OpenSSL allocates the context, so its own function must free it.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    // state_ is already built at this point, so a throw from here still frees the context.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("No se pudo iniciar el cálculo SHA-256");
}

// Defined here because State is incomplete in the header, where unique_ptr could not delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size)
{
    if (EVP_DigestUpdate(state_->ctx.get(), data, size) != 1)
        throw std::runtime_error("No se pudo calcular el SHA-256");
}

std::string Sha256::hex()
{
    // Room for the longest digest OpenSSL has; len comes back as 32 for SHA-256, which gives the
    // 64 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->ctx.get(), digest, &len) != 1)
        throw std::runtime_error("No se pudo calcular el SHA-256");
    return to_hex_upper(digest, len);
}

std::string sha256_file(const std::filesystem::path& path, std::size_t block_size,
                        const std::function<void(std::uint64_t done)>& on_read)
{
    if (block_size == 0) throw std::invalid_argument("block_size debe ser > 0");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The stream does not promise to set errno, and a code of 0 would mean success, so ENOENT
        // stands in for it.
        throw std::filesystem::filesystem_error("open", path,
                                                std::error_code(errno ? errno : ENOENT, std::generic_category()));
    }
    Sha256 digest;
    std::vector<char> buffer(block_size);
    std::uint64_t done = 0;
    while (true) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail bit, so the byte count decides
        // what is hashed. With blocks of 4, a file of 10 bytes gives 4, 4 and 2; an empty file
        // gives 0 and the digest of no data.
        const std::streamsize got = in.gcount();
        if (got > 0) digest.update(buffer.data(), static_cast<std::size_t>(got));
        // Only a device error sets bad(); the end of the file does not.
        if (in.bad()) {
            throw std::filesystem::filesystem_error("read", path, std::error_code(EIO, std::generic_category()));
        }
        done += static_cast<std::uint64_t>(got);
        if (on_read && got > 0) on_read(done);
        if (got == 0 || in.eof()) break;
    }
    std::string hex = digest.hex();
    qCInfo(lc).noquote() << QStringLiteral("SHA-256 de %1: %2")
                                .arg(qstr(path.filename()), QString::fromStdString(hex));
    return hex;
}

}  // namespace tarnfold
